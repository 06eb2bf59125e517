#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/Subprocess.hpp"
#include "ConsoleChannel.hpp"
#include "Log.hpp"

namespace
{
constexpr int Threads = 8;
constexpr int RecordsPerThread = 300;
/// Each thread also writes the ready line after every this many records.
constexpr int ReadyEvery = 10;
constexpr int ReadyLines = Threads * RecordsPerThread / ReadyEvery;
const std::string ReadyLine = "Ready to accept connections on port 9980.";

/// Longer than a pipe writes at once every so often, so that the kernel could split it.
std::size_t payloadLength(int record) { return record % 50 == 0 ? 6000 : record * 37 % 300; }

/// Logs from many threads, which also write the ready line, all to standard error.
int hammer(bool withColor)
{
    Log::initialize("wsd", "trace", withColor, false, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [t]
            {
                for (int i = 0; i < RecordsPerThread; ++i)
                {
                    const std::string payload(payloadLength(i), static_cast<char>('a' + t));
                    if (i % 2)
                        LOG_TRC("record t=" << t << " i=" << i << ' ' << payload);
                    else
                        LOG_WRN("record t=" << t << " i=" << i << ' ' << payload);
                    if (i % ReadyEvery == 0)
                        Log::writeConsole(ReadyLine + "\n\n");
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}

/// The line without the letters between the record's last blank and its source suffix, which
/// go to payload.
std::string withoutPayload(const std::string& line, std::string& payload)
{
    static const std::string suffix = "| test/common/ConsoleChannelTest.cpp:";
    const std::size_t end = line.find(suffix);
    if (end == std::string::npos || end == 0)
        return line;
    const std::size_t start = line.rfind(' ', end - 1);
    if (start == std::string::npos)
        return line;
    payload = line.substr(start + 1, end - start - 1);
    if (payload.find_first_not_of("abcdefgh") != std::string::npos)
    {
        payload.clear();
        return line;
    }
    return line.substr(0, start + 1) + line.substr(end);
}

/// Every line is a whole record, the start line, a ready line or the empty line after it;
/// returns the lines that are not, and counts what it saw.
std::vector<std::string> badLines(const std::string& text, int& records, int& ready)
{
    static const std::regex record("^(\x1b\\[[0-9]+m)*wsd-[0-9]{5,}-[0-9]{5,} [0-9-]{10} "
                                   "[0-9:.]{15} \\[ [^\\]]+ \\] (TRC|WRN)  record t=([0-9]) "
                                   "i=([0-9]+) \\| test/common/ConsoleChannelTest\\.cpp:"
                                   "[0-9]+(\x1b\\[0m)?$");
    static const std::regex start("^(\x1b\\[[0-9]+m)*wsd-[0-9]{5,}-[0-9]{5,} .* INF  "
                                  "Initializing wsd\\..*\\| common/Log\\.cpp:[0-9]+(\x1b\\[0m)?$");
    std::vector<std::string> bad;
    std::istringstream in(text);
    std::string line;
    bool afterReady = false;
    while (std::getline(in, line))
    {
        std::smatch match;
        if (line == ReadyLine)
        {
            ++ready;
            afterReady = true;
            continue;
        }
        if (line.empty() && afterReady)
        {
            afterReady = false;
            continue;
        }
        afterReady = false;
        // The payload is cut out before matching: the library's regex recurses once per character
        // of a repeat, and a 6000-letter one overflows a sanitizer build's stack.
        std::string payload;
        const std::string shape = withoutPayload(line, payload);
        if (std::regex_match(shape, match, record))
        {
            const int t = std::stoi(match[3]);
            if (payload.size() == payloadLength(std::stoi(match[4])) &&
                payload.find_first_not_of(static_cast<char>('a' + t)) == std::string::npos)
            {
                ++records;
                continue;
            }
        }
        else if (std::regex_match(line, start))
            continue;
        bad.push_back(line.substr(0, 200));
    }
    return bad;
}
} // namespace

TEST(ConsoleChannelTest, RecordsOfManyThreadsAndTheReadyLineStayWholeLines)
{
    for (const bool withColor : { false, true })
    {
        SCOPED_TRACE(withColor ? "colour" : "plain");
        // Standard error of the child is a pipe to this process.
        const ChildResult child = runInChild([withColor] { return hammer(withColor); });
        ASSERT_EQ(0, child.exitCode);
        int records = 0;
        int ready = 0;
        const std::vector<std::string> bad = badLines(child.err, records, ready);
        EXPECT_TRUE(bad.empty()) << bad.size() << " bad lines, first: " << bad.front();
        EXPECT_EQ(Threads * RecordsPerThread, records);
        EXPECT_EQ(ReadyLines, ready);
    }
}

TEST(ConsoleChannelTest, ColourCodesAndNewlineComeWithTheRecord)
{
    const ChildResult child = runInChild(
        []
        {
            Log::initialize("wsd", "trace", true, false, {});
            LOG_TRC("green");
            LOG_WRN("magenta");
            LOG_ERR("light red");
            return 0;
        });
    ASSERT_EQ(0, child.exitCode);
    // The library's codes: trace and warning as configured, errors at its default.
    EXPECT_TRUE(std::regex_search(child.err, std::regex("\n\x1b\\[32m[^\n\x1b]* TRC  green\\| "
                                                        "[^\n\x1b]*\x1b\\[0m\n")))
        << child.err;
    EXPECT_TRUE(std::regex_search(child.err, std::regex("\n\x1b\\[35m[^\n\x1b]* WRN  magenta\\| "
                                                        "[^\n\x1b]*\x1b\\[0m\n")))
        << child.err;
    EXPECT_TRUE(std::regex_search(child.err, std::regex("\n\x1b\\[1m\x1b\\[31m[^\n\x1b]* ERR  "
                                                        "light red\\| [^\n\x1b]*\x1b\\[0m\n")))
        << child.err;
}
