#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryPressure.hpp"

namespace
{
using Kind = MemoryPressure::Action::Kind;

std::string describe(const std::vector<MemoryPressure::Action>& actions)
{
    std::string text;
    for (const MemoryPressure::Action& action : actions)
        text += (action.kind == Kind::Close ? "close " : "save ") + action.docKey + ';';
    return text;
}
} // namespace

TEST(MemoryPressureTest, WhatIsOverTheShareOfTheSystemMemory)
{
    const struct
    {
        double proportion;
        uint64_t systemKb;
        uint64_t totalKb;
        int toFree;
    } cases[] = {
        { 50, 8000000, 6000000, 2000000 },
        // 1 MB over the share is tolerated, a little more is not.
        { 50, 8000000, 4001024, 0 },
        { 50, 8000000, 4001100, 1100 },
        // Floating point counts: a hair below 0.05 of the memory.
        { 80, 10000000, 8500000, 499999 },
        { 50, 8000000, 3000000, 0 },
        { 0, 8000000, 7900000, 0 },
        // Memory that could not be measured never leads to a clean-up.
        { 50, 0, 7900000, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.toFree, MemoryPressure::toFreeKb(c.totalKb, c.systemKb, c.proportion))
            << c.proportion << "% of " << c.systemKb << " with " << c.totalKb;
}

TEST(MemoryPressureTest, SavedDocumentsCloseMostIdleFirstAndUnsavedOnesAreAutosaved)
{
    // Most idle first, as the model sorts them.
    const std::vector<DocBasicInfo> docs = {
        { "a", 900, 1500000, true }, { "b", 800, 300000, false }, { "c", 700, 499000, true },
        { "d", 600, 100000, true },  { "e", 500, 100000, false },
    };
    const struct
    {
        double proportion;
        uint64_t totalKb;
        const char* expected;
    } cases[] = {
        // 2,000,000 to free: a leaves 500,000, b is saved, c leaves 1,000 and that is enough.
        { 50, 6000000, "close a;save b;close c;" },
        { 50, 4001024, "" },
        { 50, 4001100, "close a;" },
        { 50, 3000000, "" },
        { 0, 7900000, "" },
        // Everything closed or saved and still over: nothing more to do.
        { 10, 7900000, "close a;save b;close c;close d;save e;" },
    };
    for (const auto& c : cases)
    {
        const auto actions = MemoryPressure::plan(c.totalKb, 8000000, c.proportion, docs);
        EXPECT_EQ(c.expected, describe(actions)) << c.proportion << "% with " << c.totalKb;
    }
}
