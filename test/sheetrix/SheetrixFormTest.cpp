// The values of a Sheetrix request: the page, the file name of the title, the formats it takes,
// and how the peer and the time are recorded.
#include <gtest/gtest.h>

#include <string>

#include "ConversionBroker.hpp"
#include "SheetrixForm.hpp"

// The template puts one blank on each side of the content, so empty content leaves a body of two
// blanks. Because nothing is escaped, the "<" of "a<b" and the tags of the table reach the page as
// they are.
TEST(SheetrixFormTest, ThePageTakesTheTitleFirstAndNeitherIsEscaped)
{
    struct Case
    {
        const char* title;
        const char* content;
        const char* title_out;
        const char* body_out;
    };
    const Case cases[] = {
        { "noname", "", "noname", "  " },
        { "a<b", "<table><tr><td>1</td></tr></table>", "a<b",
          " <table><tr><td>1</td></tr></table> " },
        // The title is put in first: its "%CONTENT%" is then filled too, while the content's
        // "%TITLE%" stays as it came.
        { "x %CONTENT% y", "c", "x c y", " c " },
        { "t", "keeps %TITLE%", "t", " keeps %TITLE% " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(std::string("<!doctype html> <html> <head> <meta charset=\"utf-8\"> <title>")
                      + c.title_out + "</title> </head> <body>" + c.body_out + "</body> </html>",
                  SheetrixForm::page(c.title, c.content));
    }
}

// Slashes, backslashes, control characters, 0x7f, '%', '?' and '#' each become one underscore,
// while dots, blanks and non-ASCII letters stay. An empty title falls back to "noname". The limit
// is 120 bytes, not characters, so the 130 letters of longName lose their last ten.
TEST(SheetrixFormTest, TheFileNameOfATitleCanAlwaysBeCreatedAndLoaded)
{
    const std::string longName(130, 'n');
    // 119 bytes, then a two-byte character across the cut at 120: it goes whole.
    const std::string acrossTheCut = std::string(119, 'a') + "\xC3\xA9" + "tail";
    struct Case
    {
        std::string title;
        std::string name;
    };
    const Case cases[] = {
        { "Report", "Report" },
        { "a/b", "a_b" },
        { "..\\..\\x", ".._.._x" },
        { "tab\there\nand\x7f", "tab_here_and_" },
        { "50% done? #1", "50_ done_ _1" },
        { "Übersicht 2027", "Übersicht 2027" },
        { "", "noname" },
        { longName, std::string(120, 'n') },
        { acrossTheCut, std::string(119, 'a') },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.name, SheetrixForm::fileName(c.title));
    }
}

TEST(SheetrixFormTest, OnlyPlainShortFormatsAreTaken)
{
    // Binds the length limit that Sheetrix uses, so the lists below test the shared check under
    // that limit.
    const auto taken = [](const std::string& format)
    { return ConversionBroker::isSafeFormat(format, SheetrixForm::MaxFormatLength); };
    // The last entry has ten characters and is still taken; the refused list has the same text
    // with an eleventh.
    for (const char* format : { "ods", "xlsx", "pdf", "x-1_b", "A", "abcdefghij" })
        EXPECT_TRUE(taken(format)) << format;
    // The check sees the text as it came: "o%64s" is refused for its '%', although decoding would
    // give "ods". A trailing newline must not slip through either, nor a letter outside ASCII.
    for (const char* format : { "", "o ds", "../x", "ods/", "abcdefghijk", "od;s", "ods\n",
                                "o%64s", "\xC3\xA9" })
        EXPECT_FALSE(taken(format)) << format;
}

TEST(SheetrixFormTest, ThePeerIsRecordedWhole)
{
    const std::pair<const char*, const char*> cases[] = {
        { "::ffff:192.0.2.7", "192.0.2.7" },
        { "::1", "localhost" },
        { "192.0.2.8", "192.0.2.8" },
        { "2001:db8::5", "2001:db8::5" },
        { "::ffff:127.0.0.1", "127.0.0.1" },
    };
    for (const auto& [peer, recorded] : cases)
        EXPECT_EQ(recorded, SheetrixForm::sourceIp(peer)) << peer;
}

// The duration is cut, not rounded: 1999999 ns is one nanosecond short of 2 ms and still gives "1
// ms.".
TEST(SheetrixFormTest, TheCostIsInWholeMilliseconds)
{
    // One captured time point serves as the base of all three checks, so the results depend on the
    // added durations and not on how fast the test runs.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("1 ms.", SheetrixForm::cost(start, start + std::chrono::nanoseconds(1999999)));
    EXPECT_EQ("0 ms.", SheetrixForm::cost(start, start));
    EXPECT_EQ("153 ms.", SheetrixForm::cost(start, start + std::chrono::milliseconds(153)));
}
