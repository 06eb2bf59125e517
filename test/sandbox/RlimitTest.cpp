/*
 * Runs each limit command in a forked child and judges it by what the child prints. A child per
 * case is needed because a limit stays with its process, and a lowered hard limit could not be
 * raised again without privilege for the next case. The child prints the answer, the limit before,
 * the limit after and then the log lines, and the parent reads them back in that order. The limit
 * from before lets a row demand "no change" without knowing the machine's settings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Rlimit.hpp"
#include "StringVector.hpp"
#include "../support/LogCapture.hpp"
#include "../support/Subprocess.hpp"

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerShadowMemory = true;
#else
constexpr bool SanitizerShadowMemory = false;
#endif

// A marker and not a limit: a row with this value is compared with the limit read before the
// command.
constexpr std::uint64_t Unchanged = 1;
constexpr std::uint64_t Infinity = RLIM_INFINITY;

// Soft and hard limit as "8388608/8388608", the same form pair() builds for the expected value.
std::string limitOf(int resource)
{
    struct rlimit now;
    ::getrlimit(resource, &now);
    return std::to_string(now.rlim_cur) + '/' + std::to_string(now.rlim_max);
}

/// What one command did in a forked copy: its answer, the limit afterwards and the log.
std::string applyInChild(const std::vector<std::string>& tokens, int resource,
                         const std::function<void()>& prepare)
{
    Subprocess child(
        [&]
        {
            // Comes before the first reading, so that Unchanged refers to the limits prepare() has
            // left.
            if (prepare)
                prepare();
            const std::string before = limitOf(resource);
            LogCapture capture;
            std::string answer;
            try
            {
                answer = Rlimit::handleSetrlimitCommand(Util::toStringVector(tokens)) ? "handled"
                                                                                     : "not";
            }
            catch (const std::exception&)
            {
                // Turns the exception into an answer the parent can compare, instead of letting it
                // end the child.
                answer = "threw";
            }
            const std::string after = limitOf(resource);
            // The three fixed lines come first because the number of log lines varies.
            std::printf("%s\n%s\n%s\n", answer.c_str(), before.c_str(), after.c_str());
            for (const std::string& line : capture.lines())
                std::printf("%s\n", line.c_str());
            return 0;
        });
    EXPECT_TRUE(child.waitExit());
    EXPECT_EQ(0, child.exitCode()) << child.err();
    return child.out();
}

std::string pair(std::uint64_t value) { return std::to_string(value) + '/' + std::to_string(value); }

/// Lowers the stack's hard limit and gives up the right to raise it.
void lowerStackForGood()
{
    // 8u << 20 is 8388608 bytes, which is half of the 16384 kB the case then asks for.
    struct rlimit low{ 8u << 20, 8u << 20 };
    ::setrlimit(RLIMIT_STACK, &low);
    // Root may raise a hard limit, so that right has to go after the lowering. Any other user
    // lacks it already. Exit code 3 makes the parent's check for 0 fail if the switch does not
    // work.
    if (::geteuid() == 0 && ::setuid(65534) != 0)
        ::_exit(3);
}
} // namespace

// Megabytes are multiplied by 1048576 and kilobytes by 1024, so 3000 gives 3145728000 and 8192
// gives 8388608; 0 for the address space means unlimited. "-1" becomes -1024, which as an unsigned
// 64-bit number is 18446744073709550592. A value without digits, or 4294967296, which does not fit
// in 32 bits, throws and changes nothing. A wrong word count, another first word or an unknown
// name is answered with "not" and logs nothing.
TEST(RlimitTest, SetconfigLinesSetTheAddressSpaceAndStackAndOnlyLogTheOthers)
{
    const struct
    {
        std::vector<std::string> tokens;
        int resource;
        const char* answer;
        std::uint64_t after; ///< Soft and hard limit, Unchanged, or Infinity.
        std::vector<std::string> logged;
        bool needsAddressSpace = false; ///< A finite address space a sanitizer cannot run in.
        std::function<void()> prepare = {};
    } cases[] = {
        { { "setconfig", "limit_virt_mem_mb", "0" }, RLIMIT_AS, "handled", Infinity,
          { "RLIMIT_AS is unlimited after setting it to unlimited." } },
        { { "setconfig", "limit_virt_mem_mb", "3000" }, RLIMIT_AS, "handled", 3145728000u,
          { "RLIMIT_AS is 3145728000 bytes after setting it to 3145728000 bytes." }, true },
        { { "setconfig", "limit_stack_mem_kb", "8192" }, RLIMIT_STACK, "handled", 8388608u,
          { "RLIMIT_STACK is 8388608 bytes after setting it to 8388608 bytes." } },
        { { "setconfig", "limit_file_size_mb", "100" }, RLIMIT_FSIZE, "handled", Unchanged,
          { "Ignored setting RLIMIT_FSIZE to 104857600 bytes." } },
        { { "setconfig", "limit_num_open_files", "64" }, RLIMIT_NOFILE, "handled", Unchanged,
          { "Ignored setting RLIMIT_NOFILE to 64 files." } },
        // Digits up to the first other character.
        { { "setconfig", "limit_stack_mem_kb", "12abc" }, RLIMIT_STACK, "handled", 12288u,
          { "RLIMIT_STACK is 12288 bytes after setting it to 12288 bytes." } },
        { { "setconfig", "limit_stack_mem_kb", " +16" }, RLIMIT_STACK, "handled", 16384u,
          { "RLIMIT_STACK is 16384 bytes after setting it to 16384 bytes." } },
        // A negative product taken as unsigned: above any real size, yet not unlimited.
        { { "setconfig", "limit_stack_mem_kb", "-1" }, RLIMIT_STACK, "handled",
          18446744073709550592u,
          { "RLIMIT_STACK is 18446744073709550592 bytes after setting it to "
            "18446744073709550592 bytes." } },
        { { "setconfig", "limit_stack_mem_kb", "abc" }, RLIMIT_STACK, "threw", Unchanged, {} },
        { { "setconfig", "limit_stack_mem_kb", "4294967296" }, RLIMIT_STACK, "threw", Unchanged,
          {} },
        { { "setconfig", "limit_virt_mem_mb" }, RLIMIT_AS, "not", Unchanged, {} },
        { { "setconfig", "limit_virt_mem_mb", "1", "2" }, RLIMIT_AS, "not", Unchanged, {} },
        { { "setconfig", "limit_cpu_secs", "1" }, RLIMIT_CPU, "not", Unchanged, {} },
        { { "getconfig", "limit_stack_mem_kb", "16" }, RLIMIT_STACK, "not", Unchanged, {} },
        // A limit that may not be raised: the failure, then the limit really in force.
        { { "setconfig", "limit_stack_mem_kb", "16384" }, RLIMIT_STACK, "handled", Unchanged,
          { "Failed to set RLIMIT_STACK to 16777216 bytes. (EPERM: Operation not permitted)",
            "RLIMIT_STACK is 8388608 bytes after setting it to 16777216 bytes." },
          false, lowerStackForGood },
    };
    for (const auto& c : cases)
    {
        std::string line;
        for (const std::string& token : c.tokens)
            line += (line.empty() ? "" : " ") + token;
        if (c.needsAddressSpace && SanitizerShadowMemory)
        {
            std::cout << "[ SKIPPED  ] [" << line
                      << "]: a sanitizer's shadow memory needs the whole address space\n";
            continue;
        }
        std::istringstream out(applyInChild(c.tokens, c.resource, c.prepare));
        std::string answer, before, after, logLine;
        std::getline(out, answer);
        std::getline(out, before);
        std::getline(out, after);
        EXPECT_EQ(c.answer, answer) << line;
        // pair() expects soft and hard limit to be equal, as a successful command sets both to the
        // same value.
        EXPECT_EQ(c.after == Unchanged ? before : pair(c.after), after) << line;
        std::vector<std::string> logged;
        while (std::getline(out, logLine))
            logged.push_back(logLine);
        // Must hold before the loop, which uses the same index for both lists.
        ASSERT_EQ(c.logged.size(), logged.size()) << line << ": " << out.str();
        // The order of the lines counts too. The source file's name has to follow the text
        // directly, so a longer message does not match, while whatever the log puts in front is
        // left open.
        for (std::size_t i = 0; i < logged.size(); ++i)
            EXPECT_NE(std::string::npos, logged[i].find(c.logged[i] + "| common/Rlimit.cpp"))
                << line << ": " << logged[i];
    }
}
