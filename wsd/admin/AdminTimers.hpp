// The arithmetic of the admin thread's statistics timers: interval rounding, when a timer is
// due and how long the poll may sleep.
#pragma once

#include <chrono>
#include <initializer_list>

// Thread: any; pure functions.
namespace AdminTimers
{
/// The granularity of the poll's timeout and the smallest interval, in ms.
constexpr int GranularityMs = 50;
/// A timer this close to its time fires now rather than a turn later.
constexpr int EarlyMs = GranularityMs / 2;

/// An interval asked for, rounded up to a multiple of the granularity; a value that is below it
/// as a signed 32-bit number (also one beyond that range) gives the granularity.
unsigned roundInterval(unsigned requested);

/// The wait left of a timer, in whole ms (truncated), as a 32-bit int.
int waitMs(int intervalMs, std::chrono::steady_clock::duration sinceLastRun);

inline bool isDue(int waitMs) { return waitMs <= EarlyMs; }

/// The poll's timeout for the smallest of the waits: at least the granularity, rounded up to a
/// multiple of it.
int pollTimeoutMs(std::initializer_list<int> waits);
} // namespace AdminTimers
