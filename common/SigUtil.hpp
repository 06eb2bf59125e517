// Signal flags and handlers: orderly shutdown, forced termination, state dump, crash reports.
#pragma once

#include <atomic>
#include <functional>

namespace SigUtil
{
bool getShutdownRequestFlag();
bool getTerminationFlag();
/// Sets the termination flag without waking the polls.
void setTerminationFlag();
/// Sets the shutdown flag and wakes every poll.
void requestShutdown();

/// Wakes every poll of the process; signal-safe. The network core installs the waking
/// function when its first poll is made: until then there is nothing to wake.
using WakeupWorldFn = void (*)();
void setWakeupWorld(WakeupWorldFn wakeup);
void wakeupWorld();

/// Runs the dump once when a dump was requested by signal, then clears the request.
void checkDumpGlobalState(const std::function<void()>& dumpState);

/// SIGINT, SIGTERM: orderly shutdown, then forced termination; SIGQUIT, SIGHUP: termination.
void setTerminationSignals();
/// SIGUSR1: state dump request.
void setUserSignals();
/// SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE: report with a backtrace, then die by the signal.
void setFatalSignals();
/// SIGUSR1 does nothing (a debugger's interrupt).
void setDebuggerSignal();
/// SIGPIPE is ignored: a write to a peer that went away fails with EPIPE instead of ending
/// the process, whatever the libraries' own start-up did.
void ignoreBrokenPipes();

/// The Linux name of a signal number, "unknown" outside 1 to 31.
const char* signalName(int signo);

/// Writes the calling thread's backtrace to standard error; signal-safe.
void dumpBacktrace();

/// Counts the fatal-signal handlers running now.
// Thread: a signal handler's; SigHandling is atomic.
class SigHandlerTrap
{
public:
    static std::atomic<int> SigHandling;

    SigHandlerTrap()
        : _count(++SigHandling)
    {
    }
    ~SigHandlerTrap() { --SigHandling; }

    SigHandlerTrap(const SigHandlerTrap&) = delete;
    SigHandlerTrap& operator=(const SigHandlerTrap&) = delete;

    /// True for the only handler running.
    bool isExclusive() const { return _count == 1; }

private:
    const int _count;
};

/// Sleeps while a fatal-signal handler runs.
void waitSigHandlerTrap();

/// Sends the signal; true when sent or the process is gone, false when it cannot be ended or
/// the pid (<= 1) names no single child.
bool killChild(int pid, int signal);
} // namespace SigUtil
