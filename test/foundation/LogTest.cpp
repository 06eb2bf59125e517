/*
 * Checks that to_ascii_fixed keeps the low digits: 1234567 gives 234567.
 */
#include <gtest/gtest.h>

#include "Log.hpp"

TEST(LogTest, ToAsciiFixedKeepsLastDigits)
{
    char buffer[8];
    char* end = Log::to_ascii_fixed<6>(buffer, 1234567);
    EXPECT_EQ("234567", std::string(buffer, end));
}
