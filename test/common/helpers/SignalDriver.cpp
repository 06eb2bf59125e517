// Shows the signal handling of a process from outside. Modes:
//   term [requested]  termination handlers (after requestShutdown) and a terminating poll; prints each wake-up and the poll's end
//   usr1   user signal; the poll, started on "go", runs the requested dump
//   fatal  fatal-signal handlers; "crash" makes it fault
//   fatal-in-logger  the same with ZORV_DEBUG set; "crash" faults inside the logger's channel,
//          holding its lock
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

#include "Log.hpp"
#include "SigUtil.hpp"
#include "SocketPoll.hpp"

namespace
{
void say(const std::string& text) { (void)!::write(STDOUT_FILENO, text.data(), text.size()); }

/// Reads one line from standard input; signals interrupt the read and it goes on.
std::string readLine()
{
    std::string line;
    char c;
    for (;;)
    {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == '\n')
            return line;
        line += c;
    }
}

class ReportingPoll : public TerminatingPoll
{
public:
    ReportingPoll()
        : TerminatingPoll("drv_poll")
    {
    }

    void wakeupHook() override
    {
        say("woken shutdown=" + std::to_string(SigUtil::getShutdownRequestFlag()) +
            " termination=" + std::to_string(SigUtil::getTerminationFlag()) + '\n');
        SigUtil::checkDumpGlobalState([]() { say("dump\n"); });
    }

    // Sleeps far longer than any test waits: ending in time proves the poll was woken.
    void pollingThread() override
    {
        while (continuePolling())
            poll(int64_t(600) * 1000 * 1000);
    }
};

int runTerm(bool requested)
{
    SigUtil::setTerminationSignals();
    if (requested)
        SigUtil::requestShutdown();
    ReportingPoll poll;
    poll.startThread();
    // Ready once the poll thread runs its loop.
    poll.addCallback([]() { say("ready\n"); });
    while (poll.isAlive())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    say("poll finished\n");
    // The parent's third signal ends the process from here.
    for (;;)
        ::pause();
}

int runUsr1()
{
    SigUtil::setUserSignals();
    ReportingPoll poll;
    say("ready\n");
    if (readLine() != "go")
        return 2;
    poll.startThread();
    if (readLine() != "quit")
        return 2;
    poll.joinThread();
    return 0;
}

/// Stores to a page nobody may touch: a real fault, and no undefined behaviour that the
/// compiler or a sanitizer would act on before the fault.
void fault()
{
    void* page = ::mmap(nullptr, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::abort();
    *static_cast<volatile int*>(page) = 1;
}

/// Writes each record to standard error under its own lock, and faults on "crash now".
class CrashingChannel : public Poco::Channel
{
public:
    void log(const Poco::Message& msg) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (msg.getText().find("crash now") != std::string::npos)
            fault();
        const std::string line = msg.getText() + '\n';
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }

private:
    std::mutex _mutex;
};

int runFatal(bool inLogger)
{
    struct rlimit noCore = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (inLogger)
    {
        Log::initialize("drv", "trace", false, false, {});
        Log::logger().setChannel(Poco::AutoPtr<Poco::Channel>(new CrashingChannel));
        ::setenv("ZORV_DEBUG", "1", 1);
    }
    SigUtil::setFatalSignals();
    say("ready\n");
    if (readLine() != "crash")
        return 2;
    if (inLogger)
        LOG_ERR("crash now");
    else
        fault();
    return 3;
}
} // namespace

int main(int argc, char** argv)
{
    // Never outlive a test that lost track of us.
    ::alarm(30);

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "term")
        return runTerm(argc > 2 && std::string(argv[2]) == "requested");
    if (mode == "usr1")
        return runUsr1();
    if (mode == "fatal" || mode == "fatal-in-logger")
        return runFatal(mode == "fatal-in-logger");
    std::cerr << "usage: " << argv[0] << " term|usr1|fatal|fatal-in-logger\n";
    return 2;
}
