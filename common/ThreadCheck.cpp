#include "ThreadCheck.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Log.hpp"
#include "ProcUtil.hpp"

std::atomic<bool> ThreadChecker::InhibitThreadChecks(false);

ThreadChecker::ThreadChecker()
    : _id(std::thread::id())
    , _tid(0)
{
    bind();
}

void ThreadChecker::bind()
{
    // The tid first: a reader that sees the new id then finds its tid.
    _tid = Util::getThreadId();
    _id = std::this_thread::get_id();
}

void ThreadChecker::bind(std::thread::id id)
{
    if (id == std::this_thread::get_id())
    {
        bind();
        return;
    }
    _tid = 0;
    _id = id;
}

void ThreadChecker::detach()
{
    _id = std::thread::id();
    _tid = 0;
}

bool ThreadChecker::isOwnerOrUnowned() const
{
    const std::thread::id owner = _id.load();
    if (owner == std::thread::id())
        return true;
    if (owner != std::this_thread::get_id())
        return false;
    // A thread started after the owner ended may get its id; Linux thread ids are not reused
    // that soon.
    const long tid = _tid.load();
    return tid == 0 || tid == Util::getThreadId();
}

void ThreadChecker::check(const char* what) const
{
    if (InhibitThreadChecks || isOwnerOrUnowned())
        return;
    reportForeignCall(what);
}

std::string ThreadChecker::threadName(long tid)
{
    if (tid <= 0)
        return "?";
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty())
        return "?";
    return name;
}

void ThreadChecker::reportForeignCall(const std::string& what) const
{
    const std::thread::id owner = _id.load();
    const long ownerTid = _tid.load();
    std::ostringstream oss;
    oss << "Wrong thread: " << what << " belongs to thread [" << threadName(ownerTid) << "] ("
        << ownerTid << ' ' << Log::to_string(owner) << ") but was called from thread ["
        << Util::getThreadName() << "] (" << Util::getThreadId() << ' '
        << Log::to_string(std::this_thread::get_id()) << ").";
    const std::string message = oss.str();
    LOG_ERR(message);
    if (!AbortsOnForeignCall)
        return;

    // The log may be captured or buffered: the reason of the abort goes to stderr as well.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}
