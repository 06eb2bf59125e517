// Which thread owns an object, and what a call from another thread does: it is reported with
// both threads' names and ids; builds with SORVANE_THREAD_CHECKS=1 then abort, the others go on.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#if defined(SORVANE_THREAD_CHECKS) && SORVANE_THREAD_CHECKS
#define SORVANE_THREAD_CHECKS_ABORT 1
#else
#define SORVANE_THREAD_CHECKS_ABORT 0
#endif

// Thread: any; each member is atomic (the owner moves while others check it).
class ThreadChecker
{
public:
    /// True in the checked build: a foreign call aborts after it is reported.
    static constexpr bool AbortsOnForeignCall = SORVANE_THREAD_CHECKS_ABORT != 0;

    /// Switches check() off for every checker (state dump, late shutdown).
    static std::atomic<bool> InhibitThreadChecks;

    /// Bound to the constructing thread.
    ThreadChecker();

    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    /// The calling thread becomes the owner.
    void bind();
    /// Another thread becomes the owner; its Linux name is then unknown ("?").
    void bind(std::thread::id id);
    /// No owner: every thread passes until the next bind (the object travels).
    void detach();

    std::thread::id getOwner() const { return _id.load(); }
    /// The caller owns the object, or nobody does.
    bool isOwnerOrUnowned() const;

    /// Reports a call of what from a foreign thread; silent while inhibited or unowned.
    void check(const char* what) const;

    /// The report itself, without exemptions: the owner's and the caller's names and ids, logged;
    /// in the checked build the process then aborts.
    void reportForeignCall(const std::string& what) const;

    /// The Linux name of a thread of this process, "?" when it is gone or unknown.
    static std::string threadName(long tid);

private:
    std::atomic<std::thread::id> _id;
    /// The owner's Linux thread id, 0 when unknown: its name is read only for a report.
    std::atomic<long> _tid;
};
