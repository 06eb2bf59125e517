// Names sent to the WOPI host in save-as and rename headers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WopiNames.hpp"

// Checks the pure string helpers behind the name headers: UTF-7 encoding, the extension-only
// fallback name, and the search for control characters. They need no host and share no state.
TEST(WopiNamesTest, SaveAsNamesAreSentInUtf7)
{
    struct Case
    {
        const char* name;
        const char* utf7;
    };
    // U+00E9 is the 16 bits 00E9, in base64 "AOk". The closing minus appears before a letter, as
    // in "+AO8-ve", and at the end of the text, but is left out before a dot or a space.
    const std::vector<Case> cases = {
        { "\xc3\xa9.odt", "+AOk.odt" },
        { "report.docx", "report.docx" },
        { "na\xc3\xafve r\xc3\xa9sum\xc3\xa9.odt", "na+AO8-ve r+AOk-sum+AOk.odt" },
        { "\xe6\x97\xa5\xe6\x9c\xac", "+ZeVnLA-" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.utf7, Wopi::toUtf7(c.name)) << c.name;
}

TEST(WopiNamesTest, NameThatIsNotUtf8FallsBackToItsExtension)
{
    EXPECT_EQ(".odt", Wopi::toUtf7("bad\xff.odt"));
    // Without an extension just the dot remains; a dot in a directory name, as below, does not
    // count as one.
    EXPECT_EQ(".", Wopi::toUtf7("bad\xff"));
    EXPECT_EQ(".", Wopi::defaultTargetName("dir.d/noext"));
    EXPECT_EQ(".ods", Wopi::defaultTargetName("dir.d/sheet.ods"));
}

TEST(WopiNamesTest, ControlCharactersAreFound)
{
    struct Case
    {
        const char* text;
        bool control;
    };
    const std::vector<Case> cases = {
        { "plain name.odt", false },
        { "\xc3\xa9.odt", false },
        { "a\r\nX-Injected: 1.odt", true },
        { "tab\there.odt", true },
        { "del\x7f.odt", true },
        { "nul", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.control, Wopi::hasControlCharacters(c.text)) << c.text;
    // The explicit length is needed: built from a plain literal, the string would end at the NUL
    // and hold only "a".
    EXPECT_TRUE(Wopi::hasControlCharacters(std::string("a\0b", 3)));
}
