// Ending processes that are not this process's children: they cannot be waited for, so they are
// watched through /proc until they are gone.
#pragma once

#include <chrono>
#include <sys/types.h>
#include <vector>

namespace ProcessStop
{
/// A process by its id and its start time, so that a process the system has given the same id
/// since is not taken for it.
struct Identity
{
    pid_t pid = 0;
    /// Clock ticks from boot to its start, as /proc gives it; 0 when unknown.
    unsigned long long startTime = 0;
};

/// The identity of the process running under pid now (startTime 0 where /proc cannot tell).
Identity identify(pid_t pid);

/// True when the process has ended: there is no such process, it is a zombie (it will touch
/// nothing more), or another process has its id.
bool isGone(const Identity& process);

/// The live processes whose parent is parent.
std::vector<Identity> childrenOf(pid_t parent);

/// Stops the process (SIGSTOP), so that it forks no more, and waits up to grace until it is
/// stopped or gone; false when it still runs.
bool holdStill(pid_t pid, std::chrono::milliseconds grace);

/// Sends gentle to each process still running, waits until all are gone or grace has passed,
/// then sends SIGKILL to those left and waits up to grace again. Returns those still there.
std::vector<Identity> stopAll(const std::vector<Identity>& processes, int gentle,
                              std::chrono::milliseconds grace);
} // namespace ProcessStop
