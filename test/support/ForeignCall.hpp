// Expects a call from a thread that does not own the object to be reported with both threads'
// names: in the checked build the process dies with them, in the others they are logged and the
// call goes on.
#pragma once

#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.hpp"
#include "ThreadCheck.hpp"

/// The text as an extended regular expression that matches only itself.
inline std::string literalPattern(const std::string& text)
{
    std::string pattern;
    for (const char c : text)
    {
        if (std::string("\\^$.|?*+()[{").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

/// whatPattern is an extended regular expression for what was called ("socket #[0-9]+").
inline void expectForeignCallReported(const std::function<void()>& call,
                                      const std::string& whatPattern, const std::string& ownerName,
                                      const std::string& callerName)
{
    const std::string pattern = "Wrong thread: " + whatPattern + " belongs to thread \\[" +
                                literalPattern(ownerName) + "].* but was called from thread \\[" +
                                literalPattern(callerName) + "]";
    if (ThreadChecker::AbortsOnForeignCall)
    {
        // The call runs threads of its own: the child starts afresh rather than forking them.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(call(), pattern);
        return;
    }

    LogCapture log;
    call();
    const std::regex expected(pattern, std::regex::extended);
    bool found = false;
    for (const std::string& line : log.lines())
        found = found || std::regex_search(line, expected);
    EXPECT_TRUE(found) << pattern << " in:\n" << log.all();
}

/// Nothing of a foreign call was reported while the log lived.
inline bool noForeignCallReported(const LogCapture& log)
{
    return !log.contains("Wrong thread:");
}
