/*
 * Checks the two parsers for settings that a host sends as semicolon-separated name=value text:
 * one makes JSON and a user interface mode, the other a style element. Bad entries are dropped and
 * logged while the good ones around them still count, so each table holds the expected log text
 * beside the result. The last test goes through FileServerRequestHandler, which remembers its
 * latest input and result between calls, so the order of the calls in that test matters.
 */
#include <gtest/gtest.h>

#include "FileServer.hpp"
#include "UiDefaults.hpp"
#include "../support/LogCapture.hpp"

TEST(UiDefaultsTest, UiDefaultsBecomeTheClientsJsonAndMode)
{
    // A name without a value counts as true. Only false, False and 0 switch a setting off, so
    // FALSE and no leave it on. Empty entries and doubled equals signs are ignored, and a newline
    // ends the input: nothing after it is read.
    const struct
    {
        std::string input;
        // The component names come out in alphabetical order, whatever their order in the input.
        // When an entry is repeated the last valid one wins, so classic followed by bogus stays
        // classic.
        std::string json;
        // The same mode as in the JSON, or empty when the input names no known one.
        std::string mode;
        // Part of the single error line expected, or empty when no error may be logged.
        std::string logged;
    } cases[] = {
        { "", "{}", "", "" },
        { "UIMode=tabbed", "{\"uiMode\":\"notebookbar\"}", "notebookbar", "" },
        { "UIMode=notebookbar", "{\"uiMode\":\"notebookbar\"}", "notebookbar", "" },
        { "UIMode=compact", "{\"uiMode\":\"classic\"}", "classic", "" },
        { "UIMode=Compact", "{}", "", "unknown UIMode value Compact" },
        { "UIMode", "{}", "", "unknown UIMode value " },
        { "UIMode=classic;UIMode=bogus", "{\"uiMode\":\"classic\"}", "classic",
          "unknown UIMode value bogus" },
        { "UIMode=classic;UIMode=tabbed", "{\"uiMode\":\"notebookbar\"}", "notebookbar", "" },
        { "TextRuler", "{\"text\":{\"ShowRuler\":true}}", "", "" },
        { "TextRuler=FALSE", "{\"text\":{\"ShowRuler\":true}}", "", "" },
        { "TextRuler=False;TextSidebar=no", "{\"text\":{\"ShowRuler\":false,\"ShowSidebar\":true}}",
          "", "" },
        { "TextZoom=false", "{}", "", "unknown UI default TextZoom" },
        { "Text=false", "{}", "", "unknown UI default Text" },
        { "textRuler=false", "{}", "", "unknown UI default's component textRuler" },
        { "==", "{}", "", "unknown UI default's component " },
        { "TextRuler==false", "{\"text\":{\"ShowRuler\":false}}", "", "" },
        { "DrawingStatusbar=0;DrawingStatusbar=1", "{\"drawing\":{\"ShowStatusbar\":true}}", "",
          "" },
        { "TextRuler=false\nDrawingRuler=false", "{\"text\":{\"ShowRuler\":false}}", "", "" },
        { "UIMode=compact;TextRuler=false;SpreadsheetSidebar=0;PresentationStatusbar",
          "{\"presentation\":{\"ShowStatusbar\":true},\"spreadsheet\":{\"ShowSidebar\":false},"
          "\"text\":{\"ShowRuler\":false},\"uiMode\":\"classic\"}",
          "classic", "" },
        { ";;SpreadsheetStatusbar=0;;DrawingSidebar;PresentationRuler=false;TextStatusbar=1",
          "{\"drawing\":{\"ShowSidebar\":true},\"presentation\":{\"ShowRuler\":false},"
          "\"spreadsheet\":{\"ShowStatusbar\":false},\"text\":{\"ShowStatusbar\":true}}",
          "", "" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        // A leftover value, to show that toJSON clears the mode when the input has none.
        std::string mode = "stale";
        EXPECT_EQ(c.json, UiDefaults::toJSON(c.input, mode)) << c.input;
        EXPECT_EQ(c.mode, mode) << c.input;
        if (c.logged.empty())
            EXPECT_EQ(0u, log.countLevel("ERR")) << c.input << '\n' << log.all();
        else
            EXPECT_EQ(1u, log.countLevel("ERR", c.logged)) << c.input << '\n' << log.all();
    }
}

TEST(UiDefaultsTest, CssVariablesBecomeOneRootStyle)
{
    // Each good entry a=b becomes a:b; inside one :root rule, with spaces kept. The rule is
    // written even when no entry survives. As above, a newline ends the input.
    const struct
    {
        std::string input;
        std::string style;
        // ERR marks an entry that does not split into exactly one name and one value, WRN one with
        // characters that could break out of the rule or the style element. Control characters and
        // bytes outside ASCII belong to the second group.
        std::string level;
        std::string logged;
    } cases[] = {
        { "--main-color=navy;--gap=4px", "<style>:root {--main-color:navy;--gap:4px;}</style>", "",
          "" },
        { "a=b;c", "<style>:root {a:b;}</style>", "ERR",
          "Skipping the token [c] since it does not have '='" },
        { "a=", "<style>:root {}</style>", "ERR",
          "Skipping the token [a=] since it does not have '='" },
        { "a=b=c", "<style>:root {}</style>", "ERR",
          "Skipping the token [a=b=c] since it has more than one '=' pair" },
        { "a==b", "<style>:root {a:b;}</style>", "", "" },
        { " a = b ", "<style>:root { a : b ;}</style>", "", "" },
        { "x=url('y')", "<style>:root {}</style>", "WRN",
          "Skipping the token [x=url('y')] since it contains forbidden characters" },
        { "x=1\t", "<style>:root {}</style>", "WRN", "since it contains forbidden characters" },
        { "x=\x80", "<style>:root {}</style>", "WRN", "since it contains forbidden characters" },
        { "x=</style><script>", "<style>:root {}</style>", "WRN", "forbidden characters" },
        { "x=a}body{y", "<style>:root {}</style>", "WRN", "forbidden characters" },
        { "a=1\nb=2", "<style>:root {a:1;}</style>", "", "" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(c.style, UiDefaults::cssVarsToStyle(c.input)) << c.input;
        // An empty level means that neither errors nor warnings may appear.
        if (c.level.empty())
            EXPECT_EQ(0u, log.countLevel("ERR") + log.countLevel("WRN")) << c.input << log.all();
        else
            EXPECT_EQ(1u, log.countLevel(c.level, c.logged)) << c.input << '\n' << log.all();
    }
    // Every forbidden character on its own.
    for (char c : std::string("<>{}&|\\\"^`'$[]"))
        EXPECT_EQ("<style>:root {}</style>", UiDefaults::cssVarsToStyle(std::string("x=") + c))
            << c;
}

TEST(UiDefaultsTest, TheLastDistinctInputIsRemembered)
{
    std::string mode;
    // This first call parses the text, and its bad second entry is logged outside any capture.
    EXPECT_EQ("{\"uiMode\":\"classic\"}",
              FileServerRequestHandler::uiDefaultsToJSON("UIMode=classic;UIMode=bogus", mode));
    EXPECT_EQ("classic", mode);
    {
        // The same text again: the remembered mode, and nothing logged.
        LogCapture log;
        // Cleared so that classic below can only come from the second call.
        mode.clear();
        EXPECT_EQ("{\"uiMode\":\"classic\"}",
                  FileServerRequestHandler::uiDefaultsToJSON("UIMode=classic;UIMode=bogus", mode));
        EXPECT_EQ("classic", mode);
        // Parsing again would have logged the bogus mode again, so silence shows that the
        // remembered result was used.
        EXPECT_EQ(0u, log.countLevel("ERR")) << log.all();
    }
    // A different text replaces the remembered one, and the mode must be emptied along with it.
    EXPECT_EQ("{}", FileServerRequestHandler::uiDefaultsToJSON("", mode));
    EXPECT_EQ("", mode);

    EXPECT_EQ("<style>:root {a:b;}</style>", FileServerRequestHandler::cssVarsToStyle("a=b"));
    // The repeated text must give the same style as the first call.
    EXPECT_EQ("<style>:root {a:b;}</style>", FileServerRequestHandler::cssVarsToStyle("a=b"));
    // After another text, the empty text is a new input.
    EXPECT_EQ("<style>:root {}</style>", FileServerRequestHandler::cssVarsToStyle(""));
}
