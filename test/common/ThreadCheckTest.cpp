/*
 * Checks that ThreadChecker reports a call from a thread that is not the owner, and stays silent
 * for the owner, for an object without owner and while checks are inhibited. The first three tests
 * pass a lambda to expectForeignCallReported together with the object, owner and caller names the
 * report must contain. The silent cases run directly in the test and look into a LogCapture
 * instead. The last two tests cover the owner's id and the lookup of thread names.
 */
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../support/ForeignCall.hpp"
#include "../support/LogCapture.hpp"
#include "../support/NamedThread.hpp"
#include "ProcUtil.hpp"
#include "ThreadCheck.hpp"

namespace
{
/// Inhibiting is process-wide: every test leaves it off.
class ThreadCheckerTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion as well, so the flag cannot leak into the next test.
    void TearDown() override { ThreadChecker::InhibitThreadChecks = false; }
};
} // namespace

TEST_F(ThreadCheckerTest, ForeignCallNamesTheOwnerAndTheCaller)
{
    expectForeignCallReported(
        []()
        {
            ThreadChecker checker;
            // Both threads stay alive until the lambda ends, so the owner's name can still be
            // found when the report is written.
            NamedThread owner("tc-owner");
            NamedThread caller("tc-caller");
            owner.run([&]() { checker.bind(); });
            caller.run([&]() { checker.check("the clipboard cache"); });
        },
        "the clipboard cache", "tc-owner", "tc-caller");
}

TEST_F(ThreadCheckerTest, AnOwnerThatIsGoneIsNamedByAQuestionMark)
{
    expectForeignCallReported(
        []()
        {
            ThreadChecker checker;
            {
                NamedThread owner("tc-gone");
                owner.run([&]() { checker.bind(); });
            }
            NamedThread caller("tc-caller");
            caller.run([&]() { checker.check("the kit's client"); });
        },
        "the kit's client", "?", "tc-caller");
}

TEST_F(ThreadCheckerTest, BindingAnotherThreadOnlyMovesTheOwnership)
{
    expectForeignCallReported(
        []()
        {
            ThreadChecker checker;
            NamedThread next("tc-next");
            next.run([&]() { checker.bind(); });
            // Bound by id from here: the report cannot know the new owner's name.
            checker.bind(next.id());
            NamedThread caller("tc-caller");
            caller.run([&]() { checker.check("a moved object"); });
        },
        "a moved object", "?", "tc-caller");
}

TEST_F(ThreadCheckerTest, OwnerCallsAndExemptCallsAreSilent)
{
    // Each row removes one reason for a report. The checker is made on the test's own thread, so a
    // call from tc-caller would be foreign if the row neither detached the checker nor inhibited
    // the checks.
    struct Case
    {
        const char* name;
        bool detach;
        bool inhibit;
        bool fromOwner;
    };
    const Case cases[] = {
        { "the owner itself", false, false, true },
        { "no owner (travelling)", true, false, false },
        { "checks inhibited (state dump, late shutdown)", false, true, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ThreadChecker checker;
        if (c.detach)
            checker.detach();
        ThreadChecker::InhibitThreadChecks = c.inhibit;
        if (c.fromOwner)
            checker.check("an owned object");
        else
        {
            NamedThread caller("tc-caller");
            // In the checked build a report here would end the test program.
            caller.run([&]() { checker.check("an owned object"); });
        }
        // Reset before the next row, which would otherwise run inhibited and pass without testing
        // anything.
        ThreadChecker::InhibitThreadChecks = false;
        EXPECT_TRUE(noForeignCallReported(log)) << log.all();
    }
}

TEST_F(ThreadCheckerTest, TheOwnerIsTheBinderAndDetachingLeavesNone)
{
    ThreadChecker checker;
    // Construction alone binds the checker to the current thread.
    EXPECT_EQ(std::this_thread::get_id(), checker.getOwner());
    EXPECT_TRUE(checker.isOwnerOrUnowned());

    NamedThread other("tc-other");
    other.run([&]() { checker.bind(); });
    EXPECT_EQ(other.id(), checker.getOwner());
    // Asked from the test's thread, which lost the ownership when the other thread bound the
    // checker.
    EXPECT_FALSE(checker.isOwnerOrUnowned());

    checker.detach();
    // A default-constructed id stands for no thread, and with no owner each caller is accepted.
    EXPECT_EQ(std::thread::id(), checker.getOwner());
    EXPECT_TRUE(checker.isOwnerOrUnowned());
}

TEST_F(ThreadCheckerTest, ThreadNamesComeFromTheTaskList)
{
    // Kept outside the block so the same id can be looked up again after the thread has ended.
    long tid = 0;
    {
        NamedThread named("tc-named");
        named.run(
            [&]()
            {
                tid = Util::getThreadId();
                EXPECT_EQ("tc-named", ThreadChecker::threadName(tid));
            });
    }
    // Joined: its entry is gone.
    EXPECT_EQ("?", ThreadChecker::threadName(tid));
    EXPECT_EQ("?", ThreadChecker::threadName(0));
    EXPECT_EQ(Util::getThreadName(), ThreadChecker::threadName(Util::getThreadId()));
}
