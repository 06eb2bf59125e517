// The system-call filter a kit-side process locks itself (and every child it starts later)
// down with; the server never calls it.
#pragma once

#include <cstddef>

namespace Seccomp
{
/// Which process locks down; every value gets the same filter.
enum class Type
{
    ForKit,
    Kit
};

/// Instructions of the filter program.
extern const std::size_t FilterLength;

/// Forbids new privileges, installs the filter and the SIGSYS handler that reports a refused
/// call and ends the process. False when either prctl step failed. Call before any thread
/// whose calls must be filtered is started: the filter binds the calling thread and what it
/// creates afterwards.
bool lockdown(Type type);
} // namespace Seccomp
