// The bytes that client connections hold for requests and WebSocket messages not yet complete,
// counted across every connection under one cap, so that many partial uploads cannot take the
// server's memory.
// Lock-free: any thread may take and give.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "InputBudget.hpp"

namespace BufferedRequests
{
/// The cap; set at start-up.
extern std::atomic<uint64_t> MaxBytes;

/// Takes bytes from the cap; false, with nothing taken, when the total would pass it.
bool take(uint64_t bytes);
/// Gives back bytes taken.
void give(uint64_t bytes);
/// Bytes taken now.
uint64_t held();
/// What is left under the cap.
uint64_t room();
/// The same cap for a client's WebSocket (see WebSocketHandler::setInputBudget).
std::shared_ptr<InputBudget> budget();
} // namespace BufferedRequests
