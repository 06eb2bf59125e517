// The file name of an attachment never ends the header or its quotes.
#include <gtest/gtest.h>

#include "ContentDisposition.hpp"

TEST(ContentDispositionTest, FileNamesCannotBreakOutOfTheirQuotes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "out.pdf", "attachment; filename=\"out.pdf\"" },
        { "my file.pdf", "attachment; filename=\"my file.pdf\"" },
        { "a\"; filename=\"evil.html", "attachment; filename=\"a; filename=evil.html\"" },
        { "x\r\nSet-Cookie: a=b.pdf", "attachment; filename=\"xSet-Cookie: a=b.pdf\"" },
        { "back\\slash\x01\x7f.pdf", "attachment; filename=\"backslash.pdf\"" },
        { "caf\xc3\xa9.pdf", "attachment; filename=\"caf\xc3\xa9.pdf\"" },
        { "\"\r\n", "attachment" },
        { "", "attachment" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ContentDisposition::attachment(c.first)) << c.first;
}
