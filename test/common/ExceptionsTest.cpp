/*
 * Checks how the exception types nest, by throwing each one and noting which handler takes it, and
 * that what() gives back the text unchanged. The nesting matters because a handler for a base type
 * also takes the types derived from it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Exceptions.hpp"

namespace
{
/// Which of the handlers, tried from the most specific, takes the exception.
template <typename E> std::string caughtBy(const std::string& text)
{
    // The handlers must stay in this order, derived types first. The first match wins, so a base
    // type placed earlier would take the exceptions meant for the handlers after it.
    try
    {
        throw E(text);
    }
    catch (const BadArgumentException&)
    {
        return "BadArgument";
    }
    catch (const BadRequestException&)
    {
        return "BadRequest";
    }
    catch (const ZorvException&)
    {
        return "Zorv";
    }
    catch (const std::exception&)
    {
        return "std";
    }
}

// Tells whether a handler for Base alone would take an E. The catch-all turns a mismatch into
// false instead of letting the exception escape into the test.
template <typename Base, typename E> bool isCaughtAs()
{
    try
    {
        throw E("x");
    }
    catch (const Base&)
    {
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace

TEST(ExceptionsTest, HandlersTakeTheirWholeCategory)
{
    EXPECT_EQ("BadArgument", caughtBy<BadArgumentException>("a"));
    EXPECT_EQ("BadRequest", caughtBy<BadRequestException>("a"));
    EXPECT_EQ("Zorv", caughtBy<ServiceUnavailableException>("a"));
    EXPECT_EQ("Zorv", caughtBy<ParseError>("a"));
    EXPECT_EQ("std", caughtBy<std::runtime_error>("a"));

    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((isCaughtAs<BadRequestException, BadArgumentException>()));
    EXPECT_TRUE((isCaughtAs<ZorvException, BadArgumentException>()));
    EXPECT_TRUE((isCaughtAs<std::runtime_error, ParseError>()));
    EXPECT_FALSE((isCaughtAs<BadRequestException, ParseError>()));
    EXPECT_FALSE((isCaughtAs<BadRequestException, ServiceUnavailableException>()));
    EXPECT_FALSE((isCaughtAs<ParseError, BadRequestException>()));
}

TEST(ExceptionsTest, WhatIsTheGivenText)
{
    for (const std::string text : { "", "bad tile descriptor", "with\nnewline" })
    {
        EXPECT_EQ(text, BadArgumentException(text).what());
        EXPECT_EQ(text, ServiceUnavailableException(text).what());
        try
        {
            throw ParseError(text);
        }
        catch (const std::exception& ex)
        {
            // Read through the base class, as a general handler does, so the text must survive
            // there too.
            EXPECT_EQ(text, ex.what());
        }
    }
}
