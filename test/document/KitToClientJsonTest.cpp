// The JSON bodies of kit messages: what a save result, command values and a cursor rectangle
// read as, and that unreadable JSON is an answer (a save result naming ".uno:Save" stays a save).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "KitJson.hpp"

// Feeds literal kit messages to the three readers of KitJson and compares what each hands back.
// The readers return plain values and share no state, so every row stands alone and the tables can
// be extended in any order. All of them report broken JSON through a flag or their return value
// instead of throwing. They differ in what they salvage: a command result still tells whether it
// was a save, command values give an empty name, and a cursor rectangle gives nothing to use.
TEST(KitToClientJsonTest, CommandResultsReadAsTheirSaveOutcome)
{
    struct Case
    {
        const char* text;
        // True once an opening brace is there, even if nothing readable follows, as in
        // "unocommandresult: {".
        bool hasJson;
        // The whole rest of the message must parse: a complete object followed by "trailing" is
        // unreadable.
        bool readable;
        // Without readable JSON this is decided from the text. ".uno:Save" must end there, so
        // ".uno:SaveAs" does not count, but the search goes on after such a miss: a text naming
        // first ".uno:SaveAs" and then ".uno:Save" is a save.
        bool isSave;
        // Either the boolean true or the string "true"; the number 1 and a missing key are
        // failures. An unreadable message has failed even if "success":true can be seen in it.
        bool success;
        // Filled only from a result object of type "string" that has a value. Another type, a bare
        // string or a missing value gives an empty text and leaves the success as it was.
        const char* result;
    };
    const Case cases[] = {
        { R"(unocommandresult: {"commandName":".uno:Save","success":true})", true, true, true,
          true, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":false,"result":{"type":"string","value":"unmodified"}})",
          true, true, true, false, "unmodified" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":"true"})", true, true, true,
          true, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":1})", true, true, true,
          false, "" },
        { R"(unocommandresult: {"commandName":".uno:Save"})", true, true, true, false, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":true,"result":{"type":"long","value":"x"}})",
          true, true, true, true, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":true,"result":"unmodified"})",
          true, true, true, true, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":true,"result":{"type":"string"}})",
          true, true, true, true, "" },
        { R"(unocommandresult: {"commandName":".uno:Bold","success":true})", true, true, false,
          true, "" },
        { R"(unocommandresult: {"commandName":".uno:SaveAs","success":true})", true, true,
          false, true, "" },
        { R"(unocommandresult: {"success":true})", true, true, false, true, "" },
        // Unreadable: a save stays a save, and fails.
        { R"(unocommandresult: {"commandName":".uno:Save","success":tru)", true, false, true,
          false, "" },
        { R"(unocommandresult: {"commandName":".uno:Save","success":true} trailing)", true,
          false, true, false, "" },
        { "unocommandresult: {.uno:Save", true, false, true, false, "" },
        { R"(unocommandresult: {"commandName":".uno:Bold",)", true, false, false, false, "" },
        { R"(unocommandresult: {"commandName":".uno:SaveAs",)", true, false, false, false, "" },
        { R"(unocommandresult: {"commandName":".uno:SaveAs", ".uno:Save")", true, false, true,
          false, "" },
        { "unocommandresult: {", true, false, false, false, "" },
        { "unocommandresult: .uno:Save success", false, false, true, false, "" },
        { "unocommandresult: .uno:SaveAs success", false, false, false, false, "" },
        { "unocommandresult:", false, false, false, false, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const KitJson::CommandResult read = KitJson::readCommandResult(c.text);
        EXPECT_EQ(c.hasJson, read.hasJson);
        EXPECT_EQ(c.readable, read.readable);
        EXPECT_EQ(c.isSave, read.isSave);
        EXPECT_EQ(c.success, read.success);
        EXPECT_EQ(c.result, read.result);
    }
}

TEST(KitToClientJsonTest, CommandValuesNameTheirCommandOrAreUnreadable)
{
    struct Case
    {
        const char* text;
        // A message without any JSON is readable and has no name; only JSON that begins and then
        // breaks is unreadable.
        bool readable;
        // Empty for unreadable JSON even if a name can be seen in the text, unlike the save above,
        // which is recognised there.
        const char* name;
    };
    const Case cases[] = {
        { R"(commandvalues: {"commandName":".uno:CharFontName","commandValues":{}})", true,
          ".uno:CharFontName" },
        { R"(commandvalues: {"commandValues":[]})", true, "" },
        { "commandvalues: no json", true, "" },
        { R"(commandvalues: {"commandName":".uno:StyleApply",)", false, "" },
        { "commandvalues: {[}", false, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Starts with a leftover so that a reader which returns without setting the name is
        // caught, on failure too.
        std::string name = "stale";
        EXPECT_EQ(c.readable, KitJson::readCommandName(c.text, name));
        EXPECT_EQ(c.name, name);
    }
}

TEST(KitToClientJsonTest, ACursorRectangleNeedsThreePiecesAndTwoIntegers)
{
    struct Case
    {
        const char* line;
        bool readable;
        std::array<int, 4> rectangle;
    };
    // The first two numbers are the position and must fit an int, so 99999999999 is refused. The
    // other two are the size: with "1,2,3" or "1,2,x,y" it becomes 0 by 0, and the lone 3 is not
    // used. A fifth piece is ignored, but with only two pieces even a good position is refused.
    const Case cases[] = {
        { R"(invalidatecursor: {"viewId":"1","rectangle":"10, 20, 30, 40","mispellingEnabled":"true"})",
          true, { 10, 20, 30, 40 } },
        { R"(invalidatecursor: {"rectangle":"-5,7,3,4,99"})", true, { -5, 7, 3, 4 } },
        { R"(invalidatecursor: {"rectangle":"1,2,3"})", true, { 1, 2, 0, 0 } },
        { R"(invalidatecursor: {"rectangle":"1,2,x,y"})", true, { 1, 2, 0, 0 } },
        { R"(invalidatecursor: {"rectangle":"1,2"})", false, {} },
        { R"(invalidatecursor: {"rectangle":"x,2,3,4"})", false, {} },
        { R"(invalidatecursor: {"rectangle":"1,99999999999,3,4"})", false, {} },
        { R"(invalidatecursor: {"rectangle":"EMPTY"})", false, {} },
        { R"(invalidatecursor: {"viewId":"1"})", false, {} },
        { R"(invalidatecursor: {"rectangle":"1,2,3,4")", false, {} },
        { "invalidatecursor: EMPTY", false, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // Filled with 7 so that the zeros expected for a missing size must have been written by
        // the reader.
        std::array<int, 4> rectangle{ 7, 7, 7, 7 };
        EXPECT_EQ(c.readable, KitJson::readCursorRectangle(c.line, rectangle));
        // After a failure the array is not looked at, so callers get no promise about what it
        // holds then.
        if (c.readable)
        {
            EXPECT_EQ(c.rectangle, rectangle);
        }
    }
}
