/*
 * Checks the process helpers against the kernel's own answers where these exist, and against small
 * written files where the content has to be known. Thread names, ids and priorities belong to a
 * single thread, so those tests run in short-lived threads and read the results after join(). Live
 * processes are forked children that report "ready" before anything is measured. Log lines are
 * checked through a LogCapture that is set up before the call that writes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../support/Subprocess.hpp"
#include "../support/LogCapture.hpp"
#include "../support/ScopedEnv.hpp"
#include "ProcUtil.hpp"


namespace
{
/// A file with the given content, removed again at the end of the test.
class FixtureFile
{
public:
    // Writes the content and closes the file before the constructor returns, so the code under
    // test can open it by path at once. A short write is reported as a test failure.
    explicit FixtureFile(const std::string& content)
    {
        // Must be a writable array: mkstemp() replaces the six X in place, and the path is copied
        // only after that.
        char name[] = "/tmp/sorvane-procutil-XXXXXX";
        const int fd = ::mkstemp(name);
        _path = name;
        if (fd >= 0)
        {
            const ssize_t written = ::write(fd, content.data(), content.size());
            EXPECT_EQ(static_cast<ssize_t>(content.size()), written);
            ::close(fd);
        }
    }
    ~FixtureFile() { ::unlink(_path.c_str()); }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

/// A thread of the test's own that waits until the object goes.
class ParkedThread
{
public:
    // Returns only when the new thread has reported itself, so a thread count taken right
    // afterwards includes it.
    ParkedThread()
        : _thread(
              [this]
              {
                  std::unique_lock<std::mutex> lock(_mutex);
                  _started = true;
                  _cv.notify_all();
                  // Waiting releases the mutex, which lets the constructor and destructor take it.
                  // The predicate guards against stray wake-ups and against _done being set before
                  // the wait begins.
                  _cv.wait(lock, [this] { return _done; });
              })
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [this] { return _started; });
    }

    // Sets the flag under the lock, wakes the thread and joins it. The join has to come before the
    // members are destroyed, because the thread still uses the mutex and the condition variable.
    ~ParkedThread()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _cv.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _started = false;
    bool _done = false;
    std::thread _thread; ///< Last: it starts once the members it uses exist.
};

/// A forked child that sleeps until it is killed, under the command name when one is given.
std::unique_ptr<Subprocess> startSleepingChild(const char* commandName = nullptr)
{
    // The child sets its name before it prints "ready", and the parent waits for that word, so a
    // caller never sees the old command name.
    auto child = std::make_unique<Subprocess>(std::function<int()>(
        [commandName]() -> int
        {
            if (commandName)
                ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(commandName), 0, 0, 0);
            std::fputs("ready", stdout);
            // Output to a pipe is buffered and the child never exits by itself, so without the
            // flush the word would stay in the buffer.
            std::fflush(stdout);
            for (;;)
                ::pause();
        }));
    EXPECT_TRUE(child->waitForOutput("ready"));
    return child;
}

/// A stat line whose command name holds blanks and parentheses; field i (from 2 on)
/// has the value 1000 + i, except the state field 2.
std::string oddStatLine()
{
    // Fields count from 0: 4242 is field 0, the name in its outer parentheses is field 1 and S is
    // field 2. Splitting at blanks alone would break the name into three pieces and shift all
    // later fields by two.
    std::string line = "4242 (my (odd) prog) S";
    for (int field = 3; field <= 51; ++field)
        line += ' ' + std::to_string(1000 + field);
    return line + '\n';
}

std::string kernelThreadName()
{
    // The kernel keeps at most 15 characters and a closing zero, so 32 bytes are ample.
    char name[32] = { 0 };
    ::prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(name), 0, 0, 0);
    return name;
}
} // namespace

TEST(ProcUtilTest, ThreadIdIsTheKernelIdOfEachThread)
{
    const long self = Util::getThreadId();
    EXPECT_EQ(::syscall(SYS_gettid), self);
    EXPECT_EQ(self, Util::getThreadId());

    long other = 0;
    long kernel = 0;
    std::thread thread(
        [&]
        {
            // Both values are taken inside the new thread and read after join(), which makes the
            // plain variables usable without a lock.
            other = Util::getThreadId();
            kernel = ::syscall(SYS_gettid);
        });
    thread.join();
    EXPECT_EQ(kernel, other);
    EXPECT_NE(self, other);
}

TEST(ProcUtilTest, ThreadNames)
{
    LogCapture capture;
    std::string unnamed, longName, kernelOfLong, clipped, kernelOfClipped;
    long tid = 0;
    std::thread thread(
        [&]
        {
            tid = Util::getThreadId();
            // A thread that never named itself reports the kernel's name.
            ::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("kernelname"), 0, 0, 0);
            unnamed = Util::getThreadName();

            // The helper keeps all 20 characters while the kernel's copy ends after 15, at
            // "twenty_characte".
            Util::setThreadName("twenty_characters_20");
            longName = Util::getThreadName();
            kernelOfLong = kernelThreadName();

            // With 40 characters both limits show: the helper keeps 31, the kernel 15.
            Util::setThreadName(std::string(40, 'n'));
            clipped = Util::getThreadName();
            kernelOfClipped = kernelThreadName();
        });
    thread.join();

    EXPECT_EQ("kernelname", unnamed);
    EXPECT_EQ("twenty_characters_20", longName);
    EXPECT_EQ("twenty_characte", kernelOfLong);
    EXPECT_EQ(std::string(31, 'n'), clipped);
    EXPECT_EQ(std::string(15, 'n'), kernelOfClipped);

    const std::string first = capture.find("is now called [twenty_characters_20].");
    EXPECT_NE(std::string::npos,
              first.find(" INF  Thread " + std::to_string(tid) + " (")) << first;
    EXPECT_NE(std::string::npos, first.find(") of process " + std::to_string(::getpid()) +
                                            " formerly known as [kernelname] is now called"))
        << first;
    // The log line carries the name as it was passed, all 40 characters, although the stored one
    // is clipped to 31. The former name is the helper's 20-character form, not the kernel's
    // shorter one.
    const std::string second = capture.find("is now called [" + std::string(40, 'n') + "].");
    EXPECT_NE(std::string::npos, second.find(" formerly known as [twenty_characters_20] "))
        << second;
}

TEST(ProcUtilTest, FirstThreadNameSaysUnnamed)
{
    LogCapture capture;
    // Nothing asks for the name before it is set, so the log says "unnamed". In the test above,
    // getThreadName() ran first, and the kernel's name then appeared as the former one.
    std::thread thread([] { Util::setThreadName("fresh"); });
    thread.join();
    EXPECT_NE(std::string::npos,
              capture.find("is now called [fresh].").find(" formerly unnamed is now called"));
}

TEST(ProcUtilTest, StatFieldsAfterACommandNameWithBlanks)
{
    const std::string line = oddStatLine();
    // Fields 0 to 2 give 0 even though field 0 is a number, and so do negative indexes and 52, one
    // past the last field.
    const std::vector<std::pair<int, std::size_t>> cases = {
        { 0, 0 },      { 1, 0 },       { 2, 0 },       { 3, 1003 }, { 13, 1013 },
        { 14, 1014 },  { 23, 1023 },   { 51, 1051 },   { 52, 0 },   { -1, 0 },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.second, Util::getStatFromLine(line, entry.first)) << entry.first;

    // Negative fields (nice, priority) and a line without a command name give 0.
    EXPECT_EQ(0u, Util::getStatFromLine("1 (x) S -5 7", 3));
    // The negative field before it still counts as a field, so 7 stays at index 4.
    EXPECT_EQ(7u, Util::getStatFromLine("1 (x) S -5 7", 4));
    EXPECT_EQ(0u, Util::getStatFromLine("1 x S 3 4", 3));
    EXPECT_EQ(0u, Util::getStatFromLine("", 3));

    // The second line must not add fields or replace those of the first.
    const FixtureFile file(line + "second line 1 2 3\n");
    EXPECT_EQ(1023u, Util::getStatFromFile(file.path(), 23));
    EXPECT_EQ(0u, Util::getStatFromFile(file.path() + ".missing", 23));
}

TEST(ProcUtilTest, StatOfLiveProcesses)
{
    const pid_t self = ::getpid();
    // Asking for field 0, or for a process id that is not positive, gives 0 and no error.
    EXPECT_EQ(0u, Util::getStatFromPid(self, 0));
    EXPECT_EQ(0u, Util::getStatFromPid(0, 23));
    EXPECT_EQ(0u, Util::getStatFromPid(-1, 23));
    EXPECT_GT(Util::getStatFromPid(self, 23), 0u);
    EXPECT_GT(Util::getMemoryUsageRSS(self), 0u);
    EXPECT_EQ(0u, Util::getMemoryUsageRSS(0));
    EXPECT_EQ(0u, Util::getCpuUsage(-3));

    // Field 3 is the parent and field 19 the thread count (those of the child's task list: a
    // sanitizer runtime has threads of its own), even when the command name has blanks.
    const std::unique_ptr<Subprocess> child = startSleepingChild("a b (c) d");
    EXPECT_EQ(static_cast<std::size_t>(self), Util::getStatFromPid(child->pid(), 3));
    const int threads =
        Util::getProcessThreadCount("/proc/" + std::to_string(child->pid()) + "/task");
    ASSERT_GT(threads, 0);
    EXPECT_EQ(static_cast<std::size_t>(threads), Util::getStatFromPid(child->pid(), 19));

    // The id is copied first, so the reads after stop() use the number the child really had. A
    // process that has gone reads as 0.
    const pid_t gone = child->pid();
    child->stop();
    EXPECT_EQ(0u, Util::getStatFromPid(gone, 3));
    EXPECT_EQ(0u, Util::getMemoryUsagePSS(gone));
}

TEST(ProcUtilTest, CpuUsageGrowsWithWork)
{
    const pid_t self = ::getpid();
    // The clock ticks on while we read: the usage lies between two readings of its fields.
    const std::size_t earlier = Util::getStatFromPid(self, 13) + Util::getStatFromPid(self, 14);
    const std::size_t before = Util::getCpuUsage(self);
    EXPECT_LE(earlier, before);
    EXPECT_LE(before, Util::getStatFromPid(self, 13) + Util::getStatFromPid(self, 14));
    // Volatile keeps the compiler from dropping the loop, which would leave no work to measure.
    volatile std::uint64_t sink = 0;
    // CPU time advances in whole clock ticks, so one round of work may not show. The loop repeats
    // until the reading changes.
    while (Util::getCpuUsage(self) == before)
    {
        for (int i = 0; i < 1000000; ++i)
            sink = sink + static_cast<std::uint64_t>(i);
    }
    EXPECT_GT(Util::getCpuUsage(self), before);
}

TEST(ProcUtilTest, SmapsSums)
{
    // Pss adds up to 3 + 10 = 13 and Private_Dirty to 2 + 5 = 7. The other lines are near misses:
    // Pss_Anon, Pss_Dirty and SwapPss contain the name but must not count, and neither must the
    // mapping whose path contains "Pss:".
    const std::string smaps = "55d0c0000000-55d0c0001000 r--p 00000000 08:01 42  /usr/bin/Pss: x\n"
                              "Size:                  4 kB\n"
                              "Rss:                   4 kB\n"
                              "Pss:                   3 kB\n"
                              "Pss_Anon:            100 kB\n"
                              "Pss_Dirty:           200 kB\n"
                              "Private_Clean:       300 kB\n"
                              "Private_Dirty:         2 kB\n"
                              "SwapPss:             400 kB\n"
                              "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0  [stack]\n"
                              "Pss:                  10 kB\n"
                              "Private_Dirty:         5 kB\n"
                              "VmFlags: rd wr mr mw me gd ac\n";
    // A temporary file with no name to clean up; it disappears at fclose(). Its position is at the
    // end after writing, so the first call already depends on the rewind.
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    std::fputs(smaps.c_str(), file);

    const std::pair<std::size_t, std::size_t> expected(13, 7);
    EXPECT_EQ(expected, Util::getPssAndDirtyFromSMaps(file));
    // Kits keep the file open and ask again: it is rewound each time.
    EXPECT_EQ(expected, Util::getPssAndDirtyFromSMaps(file));

    LogCapture capture;
    const std::string stats = Util::getMemoryStats(file);
    EXPECT_EQ("procmemstats: pid=" + std::to_string(::getpid()) + " pss=13 dirty=7", stats);
    EXPECT_NE(std::string::npos, capture.find(" TRC  Collected " + stats + "| ").find("Collected"));
    std::fclose(file);

    const std::pair<std::size_t, std::size_t> none(0, 0);
    EXPECT_EQ(none, Util::getPssAndDirtyFromSMaps(nullptr));
}

TEST(ProcUtilTest, MemoryOfThisProcessAndMachine)
{
    EXPECT_GT(Util::getMemoryUsagePSS(::getpid()), 0u);
    EXPECT_EQ(0u, Util::getMemoryUsagePSS(0));
    EXPECT_EQ(0u, Util::getMemoryUsagePSS(-1));
    EXPECT_GT(Util::getTotalSystemMemoryKb(), 0u);

    // The first MemTotal line counts, wherever it stands: 16384, not the later 1.
    const FixtureFile meminfo("MemFree:         1000 kB\n"
                              "MemTotal:       16384 kB\n"
                              "MemTotal:           1 kB\n");
    EXPECT_EQ(16384u, Util::getTotalSystemMemoryKb(meminfo.path()));
    const FixtureFile noTotal("MemFree:         1000 kB\nSwapTotal: 5 kB\n");
    EXPECT_EQ(0u, Util::getTotalSystemMemoryKb(noTotal.path()));
    EXPECT_EQ(0u, Util::getTotalSystemMemoryKb(meminfo.path() + ".missing"));
}

TEST(ProcUtilTest, ThreadCount)
{
    // Counted from one thread of ours on: a sanitizer runtime starts threads of its own along
    // with the first one.
    const ParkedThread first;
    const int before = Util::getProcessThreadCount();
    // At least the main thread and the parked one must be there.
    ASSERT_GT(before, 1);
    {
        // The inner scope ends the second thread again, and its constructor has waited for the
        // start, so the difference is exactly one.
        const ParkedThread second;
        EXPECT_EQ(before + 1, Util::getProcessThreadCount());
    }

    LogCapture capture;
    // A missing directory is told apart from any real count by -1, and it is logged as an error.
    EXPECT_EQ(-1, Util::getProcessThreadCount("/nonexistent-proc/self/task"));
    EXPECT_NE(std::string::npos, capture.find(" ERR  No proc mounted| ").find("No proc"));
}

TEST(ProcUtilTest, PrioritiesOfKitAndOwnThread)
{
    const std::unique_ptr<Subprocess> child = startSleepingChild();
    LogCapture capture;
    long tid = 0;
    // Lies outside the range of nice values, so it cannot be mistaken for a real reading.
    int threadNice = -100;
    std::thread thread(
        [&]
        {
            tid = Util::getThreadId();
            // This also lowers the calling thread, and an ordinary user may be unable to raise it
            // again. A thread that ends right after keeps the test runner at its own priority.
            Util::setProcessAndThreadPriorities(child->pid(), 5);
            errno = 0;
            // Linux keeps the nice value per thread, so the thread id is passed here. It has to be
            // read before the thread ends, as the id is gone afterwards.
            threadNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        });
    thread.join();
    errno = 0;
    EXPECT_EQ(5, ::getpriority(PRIO_PROCESS, static_cast<id_t>(child->pid())));
    EXPECT_EQ(5, threadNice);

    const std::string pid = std::to_string(child->pid());
    EXPECT_NE(std::string::npos,
              capture.find("Lowered kit [" + pid + "] priority: 5 with result: 0").find("TRC"));
    EXPECT_NE(std::string::npos,
              capture.find("Lowered own thread [" + std::to_string(tid) +
                           "] priority: 5 with result: 0")
                  .find("TRC"));

    // A failure is only logged.
    const pid_t gone = child->pid();
    child->stop();
    // The call on the ended child still changes its own thread, so it runs in a separate one too.
    std::thread([gone] { Util::setProcessAndThreadPriorities(gone, 5); }).join();
    EXPECT_NE(std::string::npos,
              capture.find("Lowered kit [" + std::to_string(gone) + "] priority: 5 with result: -1")
                  .find("Lowered"));
}

TEST(ProcUtilTest, LinuxVersionFromOsRelease)
{
    struct Case
    {
        std::string content;
        std::string expected;
    };
    // The value is what follows the first '=', quotes included, so "Plain=Name" stays whole. The
    // last PRETTY_NAME wins, lines without '=' are skipped, and a file without the name gives
    // "unknown".
    const std::vector<Case> cases = {
        { "NAME=\"Debian GNU/Linux\"\n"
          "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
          "\n"
          "ID=debian\n",
          "\"Debian GNU/Linux 12 (bookworm)\"" },
        { "PRETTY_NAME=Plain=Name\n", "Plain=Name" },
        { "# comment without a delimiter\nPRETTY_NAME=first\nPRETTY_NAME=second\n", "second" },
        { "NAME=Debian\nID=debian\n", "unknown" },
        { "", "unknown" },
    };
    for (const Case& c : cases)
    {
        const FixtureFile file(c.content);
        EXPECT_EQ(c.expected, Util::getLinuxVersion(file.path())) << c.content;
    }
    EXPECT_EQ("unknown", Util::getLinuxVersion("/nonexistent/os-release"));
    // The default file differs between machines, so only a non-empty answer can be expected.
    EXPECT_FALSE(Util::getLinuxVersion().empty());
}

TEST(ProcUtilTest, ApplicationPathIsAbsolute)
{
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof(cwd)));
    // The path is shared by the whole process, so it is kept here and put back at the end for
    // later tests.
    const std::string saved = Util::getApplicationPath();

    // A relative path gets the working directory in front; an absolute one is kept as it is, with
    // its trailing slash.
    Util::setApplicationPath("some/bin");
    EXPECT_EQ(std::string(cwd) + "/some/bin", Util::getApplicationPath());
    Util::setApplicationPath("/opt/sorvane/bin/");
    EXPECT_EQ("/opt/sorvane/bin/", Util::getApplicationPath());

    Util::setApplicationPath(saved);
}

TEST(ProcUtilTest, ModeSwitches)
{
    EXPECT_FALSE(Util::isFuzzing());

    {
        // The block ends this setting before the next one begins, so the two changes to DISPLAY do
        // not overlap.
        ScopedEnv display("DISPLAY", ":0");
        EXPECT_TRUE(Util::windowingAvailable());
    }
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_FALSE(Util::windowingAvailable());
}
