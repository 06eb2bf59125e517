// Outside text in log lines and echoes: cut at a character boundary, one line, valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "OutsideText.hpp"

TEST(OutsideTextTest, CutAtCharacterBoundariesWithControlsAndInvalidBytesEscaped)
{
    const std::string euro = "\xe2\x82\xac";
    const struct
    {
        std::string text;
        std::size_t maxBytes;
        std::string shown;
    } cases[] = {
        { "", 8, "" },
        { "plain", 8, "plain" },
        { "12345678", 8, "12345678" },
        { "123456789", 8, "12345678..." },
        // Lines cannot be forged: line ends, other controls, DEL and '\' are escaped.
        { "a\nb\rc\td", 16, "a\\x0ab\\x0dc\\x09d" },
        { std::string("x\0y\x7f\\", 5), 8, "x\\x00y\\x7f\\x5c" },
        // A character is kept whole or left out whole.
        { "ab" + euro, 5, "ab" + euro },
        { "ab" + euro, 4, "ab..." },
        { "abc" + euro + "d", 5, "abc..." },
        { "\xf0\x9f\x98\x80!", 4, "\xf0\x9f\x98\x80..." },
        // C1 controls (U+0085 is a line end to some readers).
        { "a\xc2\x85" "b", 8, "a\\xc2\\x85b" },
        { "\xc2\xa0", 8, "\xc2\xa0" },
        // Bytes of no character: stray continuation, overlong, surrogate, beyond U+10FFFF,
        // a sequence the text ends inside.
        { "\x80z", 8, "\\x80z" },
        { "\xc0\xaf", 8, "\\xc0\\xaf" },
        { "\xe0\x80\xaf", 8, "\\xe0\\x80\\xaf" },
        { "\xed\xa0\x80", 8, "\\xed\\xa0\\x80" },
        { "\xf4\x90\x80\x80", 8, "\\xf4\\x90\\x80\\x80" },
        { "ok\xe2\x82", 8, "ok\\xe2\\x82" },
        { "\xff\xfe", 1, "\\xff..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, Util::cutOutsideText(c.text, c.maxBytes)) << c.text;
}

TEST(OutsideTextTest, LongTextKeepsItsFirstBytesOnly)
{
    const std::string big(10 * 1024 * 1024, 'A');
    const std::string shown = Util::cutOutsideText(big);
    EXPECT_EQ(std::string(Util::MaxOutsideTextBytes, 'A') + "...", shown);
    EXPECT_EQ(shown, Util::outsideTextForLog(big));
}

TEST(OutsideTextTest, LogFormHidesSecretsBeforeEscaping)
{
    const struct
    {
        std::string text;
        std::string shown;
    } cases[] = {
        { "{\"Url\":\"https://h/f?access_token=T1\"}", "{\"Url\":\"https://h/f?access_token=<hidden>\"}" },
        // A line end before a name still separates it.
        { "x\naccess_token=T2\nnext", "x\\x0aaccess_token=<hidden>\\x0anext" },
        { "?reuse_cookies=sid%3DC1&access_header=Bearer%20H1",
          "?reuse_cookies=<hidden>&access_header=<hidden>" },
        // A value the cut would leave partly shown is hidden whole.
        { std::string(250, 'p') + "?access_token=" + std::string(100, 'S'),
          std::string(250, 'p') + "?acces..." },
        { std::string(240, 'p') + "&tag=" + std::string(100, 'S') + "&z",
          std::string(240, 'p') + "&tag=<hidden>&z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, Util::outsideTextForLog(c.text)) << c.text;
}
