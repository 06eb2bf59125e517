// Returning the heap's free pages to the system once many views have left: a view's queues,
// buffers and messages are many small blocks among longer-lived ones, and the allocator keeps
// such pages mapped unless asked.
#pragma once

#include <cstddef>

namespace HeapTrim
{
/// Views that left between two trims before one is made while others stay open.
constexpr std::size_t ViewsPerTrim = 512;
/// Views that must have left before an ended broker makes a trim.
constexpr std::size_t ViewsBeforeEndTrim = 16;

/// Any thread: one view left its broker.
void viewLeft();
/// Any thread, without a registry lock held: brokers ended and were let go of.
void brokersEnded();
} // namespace HeapTrim
