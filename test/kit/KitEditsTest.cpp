// The development kit's reading of edit and save lines: typed text, uno command names and the
// DontSaveIfUnmodified member of the save arguments.
#include <gtest/gtest.h>

#include <string>

#include "KitEdits.hpp"

// Anything that is not typed text yields an empty string, which a caller cannot tell from typing
// nothing. Text is percent-decoded, and a bad escape such as %zz voids it all. A char is a Unicode
// code point turned into UTF-8: 8364 becomes the three bytes E2 82 AC. Refused are 0, the
// surrogate 55296 (0xD800), 1114112 (0x110000, one past the last code point), negative numbers and
// numbers with trailing letters.
TEST(KitEdits, TypedText)
{
    const struct
    {
        std::string line;
        std::string text;
    } cases[] = {
        { "textinput id=0 text=hello", "hello" },
        { "textinput id=0 text=two%20words%21", "two words!" },
        { "textinput id=0 text=%C3%A9", "\xC3\xA9" },
        { "textinput id=0 text=%zz", "" },
        { "textinput id=0", "" },
        { "key type=input char=97 key=0", "a" },
        { "key type=input char=8364 key=0", "\xE2\x82\xAC" },
        { "key type=input char=128512 key=0", "\xF0\x9F\x98\x80" },
        { "key type=input char=0 key=1280", "" },
        { "key type=input char=55296 key=0", "" },
        { "key type=input char=1114112 key=0", "" },
        { "key type=input char=-5 key=0", "" },
        { "key type=input char=9x key=0", "" },
        { "key type=up char=97 key=0", "" },
        { "load url=x text=abc", "" },
        { "", "" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(KitEdits::typedText(test.line), test.text) << test.line;
}

// The name keeps its .uno: prefix and ends at the next space. An empty result covers a bare
// prefix, a missing prefix and a line whose first word is not uno.
TEST(KitEdits, UnoCommandNames)
{
    EXPECT_EQ(KitEdits::unoCommand("uno .uno:Bold"), ".uno:Bold");
    EXPECT_EQ(KitEdits::unoCommand("uno .uno:Save {}"), ".uno:Save");
    EXPECT_EQ(KitEdits::unoCommand("uno .uno:"), "");
    EXPECT_EQ(KitEdits::unoCommand("uno Bold"), "");
    EXPECT_EQ(KitEdits::unoCommand("uno"), "");
    EXPECT_EQ(KitEdits::unoCommand("key .uno:Bold"), "");
}

// Only an object of type boolean whose value is a real JSON true counts. The string "true", a bare
// true, an array and JSON that lacks its last brace all give false, so unclear arguments lead to a
// save and not to a skipped one.
TEST(KitEdits, DontSaveIfUnmodifiedFromTheSaveArguments)
{
    const struct
    {
        std::string line;
        bool dontSave;
    } cases[] = {
        { "uno .uno:Save {\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true},"
          "\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}}",
          true },
        { "uno .uno:Save {\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":false}}",
          false },
        { "uno .uno:Save {\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true}}", false },
        { "uno .uno:Save {}", false },
        { "uno .uno:Save", false },
        { "uno .uno:Save {\"DontSaveIfUnmodified\":{\"type\":\"string\",\"value\":\"true\"}}",
          false },
        { "uno .uno:Save {\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":\"true\"}}",
          false },
        { "uno .uno:Save {\"DontSaveIfUnmodified\":true}", false },
        { "uno .uno:Save {\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}",
          false },
        { "uno .uno:Save [1]", false },
    };
    for (const auto& test : cases)
        EXPECT_EQ(KitEdits::dontSaveIfUnmodified(KitEdits::saveArguments(test.line)), test.dontSave)
            << test.line;
}
