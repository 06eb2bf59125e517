/*
 * Turns signals into flags that the program polls, and reports fatal signals before the process
 * dies. The termination and user handlers only set an atomic flag, write a line and call the
 * registered wakeup function; the real work happens later in ordinary threads that read the flags.
 * The fatal handler writes a backtrace, then lets the default action end the process. Whatever a
 * handler needs that would allocate or read the environment is prepared by setFatalSignals, so
 * call that before a crash can happen.
 */
#include "SigUtil.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Log.hpp"
#include "SignalLine.hpp"

namespace
{
std::atomic<bool> ShutdownRequestFlag(false);
std::atomic<bool> TerminationFlag(false);
std::atomic<bool> DumpGlobalStateFlag(false);
// Called from inside signal handlers, so the registered function may only do what is
// async-signal-safe.
std::atomic<SigUtil::WakeupWorldFn> WakeupWorld(nullptr);

// Filled in advance by prepareDebuggerHint, so the crash path only has to write it out.
char DebuggerHint[256];
// Read when the fatal handlers are installed: the handler itself must not call getenv.
std::atomic<bool> DebugRequested(false);

constexpr int BacktraceDepth = 50;

// Indexed by signal number minus one, in Linux x86 numbering: signal 11 is entry 10, "SIGSEGV".
// The order must not change.
const char* const SignalNames[] = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGPOLL", "SIGPWR",  "SIGSYS"
};

// A sequentially consistent store: every thread's load of the flag sees it in one order.
void setFlag(std::atomic<bool>& flag) { flag.store(true); }

/// Keeps the interrupted code's errno: a handler's system calls must not change it.
class ErrnoKeeper
{
public:
    ErrnoKeeper()
        : _saved(errno)
    {
    }
    ~ErrnoKeeper() { errno = _saved; }

    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    const int _saved;
};

void signalLine(const char* text, int signal)
{
    Log::SignalLine line;
    line << text << SigUtil::signalName(signal) << "\n";
    line.write();
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call such as a poll returns with EINTR when the signal arrives. No
    // SA_NODEFER either: the signal stays blocked while its own handler runs.
    action.sa_flags = 0;
    action.sa_handler = handler;
    ::sigaction(signal, &action, nullptr);
}

// Escalates with each signal. The first SIGINT or SIGTERM requests a shutdown, the next signal
// forces termination, and one more ends the process by the default action. SIGQUIT and SIGHUP skip
// the first step. After requestShutdown the first step counts as taken, so a single SIGTERM
// already forces termination.
void handleTerminationSignal(int signal)
{
    const ErrnoKeeper keeper;
    if (!ShutdownRequestFlag && (signal == SIGINT || signal == SIGTERM))
    {
        setFlag(ShutdownRequestFlag);
        signalLine(" Shutdown signal received: ", signal);
        SigUtil::wakeupWorld();
    }
    else if (!TerminationFlag)
    {
        setFlag(TerminationFlag);
        signalLine(" Forced-Termination signal received: ", signal);
        SigUtil::wakeupWorld();
    }
    else
    {
        signalLine(" ok, ok - hard-termination signal received: ", signal);
        // The raised signal stays pending while this handler runs and takes its default action on
        // return.
        install(signal, SIG_DFL);
        ::raise(signal);
    }
}

void handleUserSignal(int signal)
{
    const ErrnoKeeper keeper;
    signalLine(" User signal received: ", signal);
    if (signal == SIGUSR1)
    {
        setFlag(DumpGlobalStateFlag);
        SigUtil::wakeupWorld();
    }
}

void handleFatalSignal(int signal)
{
    const ErrnoKeeper keeper;
    SigUtil::SigHandlerTrap guard;
    // Only the first handler to enter writes a backtrace; a fault that arrives while another is
    // being handled just reports itself and goes on to end the process.
    const bool first = guard.isExclusive();

    Log::SignalLine line;
    line << (first ? " Fatal signal received: " : " Fatal double signal received: ")
         << SigUtil::signalName(signal);
    line.write();

    // Reset before the backtrace: should taking it raise the same signal again, the process ends
    // instead of entering this handler once more.
    install(signal, SIG_DFL);

    if (first)
        SigUtil::dumpBacktrace();

    // Blocked until the handler returns; the default action then ends the process.
    ::raise(signal);
}

// Does nothing on purpose: the default action of SIGUSR1 would end the process, whereas a handler
// merely interrupts a blocking call.
void handleDebuggerSignal(int) {}

/// The error line of the debugging wait, in the form of a log line: the logger may be what
/// crashed, and holds locks.
void sleepForDebugger()
{
    Log::SignalLine line("ERR");
    line << "Sleeping 30s to allow debugging.| " << __FILE__ << ":"
         << static_cast<std::size_t>(__LINE__) << "\n";
    line.write();
    struct timespec left = { 30, 0 };
    // An interrupted nanosleep stores the remaining time in left, so the loop sleeps only the
    // rest.
    while (::nanosleep(&left, &left) == -1 && errno == EINTR)
    {
    }
}

// Uses streams and allocation, which a signal handler must not. The text holds the current process
// id, so a forked child has to prepare its own.
void prepareDebuggerHint()
{
    std::ostringstream hint;
    hint << "\nERROR: Fatal signal! Attach debugger with:\n"
         << "sudo gdb --pid=" << ::getpid() << "\n or \n"
         << "sudo gdb --q --n --ex 'thread apply all backtrace full' --batch --pid=" << ::getpid()
         << '\n';
    const std::string text = hint.str();
    // Cuts the text if needed and leaves one byte for the terminating zero.
    const std::size_t len = std::min(text.size(), sizeof(DebuggerHint) - 1);
    std::memcpy(DebuggerHint, text.data(), len);
    DebuggerHint[len] = '\0';
}
} // namespace

namespace SigUtil
{
std::atomic<int> SigHandlerTrap::SigHandling(0);

bool getShutdownRequestFlag() { return ShutdownRequestFlag; }

bool getTerminationFlag() { return TerminationFlag; }

// Unlike requestShutdown, this does not call the wakeup function.
void setTerminationFlag() { setFlag(TerminationFlag); }

void setWakeupWorld(WakeupWorldFn wakeup) { WakeupWorld = wakeup; }

void wakeupWorld()
{
    // Loaded once, so the pointer tested is also the one called.
    const WakeupWorldFn wakeup = WakeupWorld;
    if (wakeup)
        wakeup();
}

void requestShutdown()
{
    setFlag(ShutdownRequestFlag);
    SigUtil::wakeupWorld();
}

void checkDumpGlobalState(const std::function<void()>& dumpState)
{
    if (DumpGlobalStateFlag)
    {
        // The flag is cleared only after dumpState returns; if that throws, the request stays
        // pending.
        dumpState();
        DumpGlobalStateFlag.store(false);
    }
}

void setTerminationSignals()
{
    install(SIGINT, handleTerminationSignal);
    install(SIGTERM, handleTerminationSignal);
    install(SIGQUIT, handleTerminationSignal);
    install(SIGHUP, handleTerminationSignal);
}

void setUserSignals() { install(SIGUSR1, handleUserSignal); }

void setFatalSignals()
{
    install(SIGSEGV, handleFatalSignal);
    install(SIGBUS, handleFatalSignal);
    install(SIGABRT, handleFatalSignal);
    install(SIGILL, handleFatalSignal);
    install(SIGFPE, handleFatalSignal);

    // The first backtrace() loads its unwinder, which allocates: do it now, not in the handler.
    void* frames[1];
    (void)::backtrace(frames, 1);

    DebugRequested = std::getenv("ZORV_DEBUG") != nullptr;
    prepareDebuggerHint();
}

// Takes over SIGUSR1 from setUserSignals: whichever of the two is called last decides what the
// signal does.
void setDebuggerSignal() { install(SIGUSR1, handleDebuggerSignal); }

void ignoreBrokenPipes() { install(SIGPIPE, SIG_IGN); }

const char* signalName(int signo)
{
    if (signo >= 1 && signo <= static_cast<int>(sizeof(SignalNames) / sizeof(SignalNames[0])))
        return SignalNames[signo - 1];
    return "unknown";
}

void dumpBacktrace()
{
    const ErrnoKeeper keeper;
    Log::SignalLine header(nullptr);
    header << "\nBacktrace " << static_cast<std::size_t>(::getpid()) << ":\n";
    header.write();

    // The frames sit on the stack, and backtrace_symbols_fd writes straight to the descriptor,
    // because backtrace_symbols would allocate.
    void* frames[BacktraceDepth];
    const int count = ::backtrace(frames, BacktraceDepth);
    if (count > 0)
        ::backtrace_symbols_fd(frames, count, STDERR_FILENO);

    if (DebugRequested)
    {
        Log::signalLog(DebuggerHint);
        sleepForDebugger();
    }
}

// Polls once a second until no SigHandlerTrap is counted, so that the caller does not carry on
// while a fatal signal is still being reported.
void waitSigHandlerTrap()
{
    while (SigHandlerTrap::SigHandling.load() != 0)
        ::sleep(1);
}

bool killChild(int pid, int signal)
{
    // kill(0) reaches our own process group, kill(-1) every process we may signal, and 1 is
    // init: none of them is a child.
    if (pid <= 1)
    {
        LOG_ERR("Refusing to kill PID: " << pid << "; it is no child process.");
        return false;
    }
    LOG_DBG("Killing PID: " << pid);
    // ESRCH means the process no longer exists, which counts as success. A delivered signal
    // returns true at once, without waiting for the child to end.
    if (::kill(pid, signal) == 0 || errno == ESRCH)
        return true;

    LOG_SYS("Error when trying to kill PID: " << pid << ". Will wait for termination.");

    // Signal 0 delivers nothing and only tests whether the process exists. Ten probes with nine
    // pauses of 50 ms give it about 450 ms to disappear; the last probe is not followed by a
    // pause.
    for (int probe = 0; probe < 10; ++probe)
    {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        if (probe == 9)
            break;
        struct timespec left = { 0, 50 * 1000 * 1000 };
        while (::nanosleep(&left, &left) == -1 && errno == EINTR)
        {
        }
    }
    return false;
}
} // namespace SigUtil
