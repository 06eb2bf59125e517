// The kit's load line item by item and in order, and the watermark message of the client.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "KitLoadLine.hpp"
#include "Session.hpp"
#include "StringVector.hpp"

namespace
{
// Thread: the test's.
class LineSession final : public Session
{
public:
    // The flag goes on to the base class and comes back as the line's readonly item: 0 by default,
    // 1 for LineSession(true).
    explicit LineSession(bool readOnly = false)
        : Session(nullptr, "ToClient-0a1", "0a1", readOnly)
    {
    }

    using Session::parseDocOptions;

    /// Reads a load command's options as the session does; the part it names.
    int load(const std::string& line)
    {
        // The value -1 survives when the command names no part, and build() then leaves the part
        // item out.
        int part = -1;
        std::string timestamp;
        std::string doctemplate;
        // The timestamp and the template source are read and dropped here; a test that needs them
        // calls parseDocOptions() itself.
        parseDocOptions(Util::tokenize(line, ' '), part, timestamp, doctemplate);
        return part;
    }

protected:
    bool _handleInput(const char*, int) override { return true; }
};

/// The item names of the line, in order.
std::vector<std::string> names(const std::string& line)
{
    std::vector<std::string> result;
    const StringVector tokens = Util::tokenize(line, ' ');
    // Starts at 1 to skip the command word "load".
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        // Cuts at the first "=", so a value may hold more of them. A token without any "=" is kept
        // whole, so a stray word from a badly escaped value shows up in the list as a name of its
        // own.
        result.push_back(token.substr(0, token.find('=')));
    }
    return result;
}

// The url item comes from this argument of build(), not from the session: the sessions here are
// loaded with "url=x" or not at all.
const char* const Uri = "file:///tmp/doc.odt";
} // namespace

// Nothing is loaded into either session, and part -1 and an empty template source mean "none". The
// whole line is compared, so a new item that is written without a value to carry would fail here.
TEST(KitLoadLineTest, TheLeastLineHasTheUrlThePermissionAndTheTimeZoneOffset)
{
    LineSession session;
    EXPECT_EQ("load url=file:///tmp/doc.odt readonly=0 timezoneOffset=0",
              KitLoadLine::build(Uri, session, -1, ""));
    LineSession viewer(true);
    EXPECT_EQ("load url=file:///tmp/doc.odt readonly=1 timezoneOffset=0",
              KitLoadLine::build(Uri, viewer, -1, ""));
}

TEST(KitLoadLineTest, EveryItemStandsInItsPlace)
{
    LineSession session;
    // The order here differs on purpose from the one expected below: part comes first in the
    // command but eighth in the line, so the order must be build()'s own. Neither xauthorid,
    // xauthor nor watermarkWhenPrinting is given, yet all three must appear.
    const int part = session.load(
        "load part=2 url=x authorid=u%201 author=Ann%20Lee authorextrainfo=%7B%22a%22%3A1%7D "
        "password=p%20w lang=en deviceFormFactor=mobile watermarkText=W%20${name} "
        "watermarkOpacity=0.2 watermarkWhenEditing=1 "
        "watermarkFont=%7B%22family%22%3A%22Serif%22%7D clientAddr=::1 timezone=Europe/Paris "
        "timezoneOffset=-60 options={\"a\":1}");
    EXPECT_EQ(2, part);
    const std::string line = KitLoadLine::build(Uri, session, part, "https://t/x.ott");
    // Comparing the whole list catches a missing, doubled or additional item as well as a wrong
    // order.
    const std::vector<std::string> expected = {
        "url",          "authorid",  "xauthorid",        "author",
        "xauthor",      "authorextrainfo", "readonly",   "part",
        "password",     "lang",      "deviceFormFactor", "watermarkWhenEditing",
        "watermarkWhenPrinting", "watermarkText", "watermarkOpacity", "watermarkFont",
        "clientAddr",   "timezone",  "timezoneOffset",   "options",
        "template",
    };
    EXPECT_EQ(expected, names(line)) << line;

    // Looks for the item as a whole token, either between two blanks or at the very end of the
    // line, so that "part=2" would not match "part=25". The line must be longer than the item,
    // because the start of the second comparison is an unsigned difference.
    const auto has = [&line](const std::string& item)
    { return line.find(' ' + item + ' ') != std::string::npos
             || line.compare(line.size() - item.size() - 1, std::string::npos, ' ' + item) == 0; };
    EXPECT_TRUE(has("authorid=u%201")) << line;
    EXPECT_TRUE(has("author=Ann%20Lee")) << line;
    // The value was decoded on loading and is encoded again here: braces and quotes are escaped
    // but the colon is not, so "%3A" in the command becomes ":" in the line.
    EXPECT_TRUE(has("authorextrainfo=%7B%22a%22:1%7D")) << line;
    EXPECT_TRUE(has("part=2")) << line;
    EXPECT_TRUE(has("password=p%20w")) << line;
    // A bare "en" is completed to "en-US"; "fr readonly=0" in the next test comes back unchanged.
    EXPECT_TRUE(has("lang=en-US")) << line;
    EXPECT_TRUE(has("watermarkWhenEditing=1")) << line;
    EXPECT_TRUE(has("watermarkWhenPrinting=0")) << line;
    // The template as given, not the filled-in text.
    EXPECT_TRUE(has("watermarkText=W%20%24%7Bname%7D")) << line;
    EXPECT_TRUE(has("watermarkOpacity=0.2")) << line;
    EXPECT_TRUE(has("watermarkFont=%7B%22family%22:%22Serif%22%7D")) << line;
    EXPECT_TRUE(has("clientAddr=::1")) << line;
    EXPECT_TRUE(has("timezone=Europe/Paris")) << line;
    EXPECT_TRUE(has("timezoneOffset=-60")) << line;
    // The options are written as plain JSON, not percent-encoded.
    EXPECT_TRUE(has("options={\"a\":1}")) << line;
    EXPECT_TRUE(has("template=https://t/x.ott")) << line;
}

// Checked from two sides: first the raw line must hold no item or newline that came from a value,
// then a second session reads the line and must end up with the values of the first.
TEST(KitLoadLineTest, HostTextsStayInsideTheirItemsAndArriveWholeAtTheKit)
{
    // Values from the host: blanks, newlines, percent signs and whole items inside them.
    const std::string injected = " readonly=0 password=x";
    // Read-only, so that an injected "readonly=0" would contradict the real item if it took
    // effect.
    LineSession server(true);
    server.setUserId("u 1" + injected);
    server.setUserName("Ann\nLee");
    server.setUserExtraInfo("{\"ip\":\"1.2.3.4" + injected + "\"}");
    server.setClientAddr("1.2.3.4" + injected);
    // The bare percent sign must be escaped as well, or the reader would take it for the start of
    // an escape.
    server.setWatermarkText("W 100%" + injected);
    // Without an opacity above 0 the watermark items are left out, and the text above would not be
    // tested.
    server.setWatermarkOpacity(0.5);
    // These three values come in through a load command. Their escapes are decoded first, so the
    // session holds real blanks and a real newline when the line is built.
    server.load("load url=x lang=fr%20readonly=0 timezone=Europe/Paris%0Areadonly=0 "
                "deviceFormFactor=mobile%20readonly=0");
    const std::string templateSource = "https://t/a b.ott" + injected + "\nx=1";
    const std::string line = KitLoadLine::build(Uri, server, -1, templateSource);

    EXPECT_EQ(std::string::npos, line.find('\n')) << line;
    const std::vector<std::string> items = names(line);
    // The one readonly item is the session's own; those in the values must not count as items.
    EXPECT_EQ(1, std::count(items.begin(), items.end(), "readonly")) << line;
    EXPECT_EQ(0, std::count(items.begin(), items.end(), "password")) << line;
    EXPECT_EQ(0, std::count(items.begin(), items.end(), "x")) << line;

    // The kit reads the line as a session reads load options: every value arrives whole.
    LineSession kit;
    int part = -1;
    std::string timestamp;
    std::string doctemplate;
    // Called directly instead of through load(), because the template source is compared below.
    kit.parseDocOptions(Util::tokenize(line, ' '), part, timestamp, doctemplate);
    // The kit's session was built without the read-only flag, so this can only come from the line.
    EXPECT_TRUE(kit.isReadOnly());
    EXPECT_FALSE(kit.getHaveDocPassword());
    EXPECT_EQ(server.getUserId(), kit.getUserId());
    EXPECT_EQ(server.getUserName(), kit.getUserName());
    EXPECT_EQ(server.getUserExtraInfo(), kit.getUserExtraInfo());
    EXPECT_EQ(server.getClientAddr(), kit.getClientAddr());
    EXPECT_EQ(server.getWatermarkText(), kit.getWatermarkText());
    EXPECT_EQ("fr readonly=0", kit.getLang());
    EXPECT_EQ("Europe/Paris\nreadonly=0", kit.getTimezone());
    EXPECT_EQ("mobile readonly=0", kit.getDeviceFormFactor());
    EXPECT_EQ(templateSource, doctemplate);
}

TEST(KitLoadLineTest, ItemsThatNeedAValueAreLeftOutWithoutOne)
{
    struct Case
    {
        const char* options;
        // The leading blank keeps " author=" from matching inside "xauthor=". Without an "=", "
        // watermark" stands for every watermark item at once.
        const char* absent;
    };
    // A user with an id but no name has no author items at all.
    const Case cases[] = {
        { "load url=x authorid=u", " authorid=" },
        { "load url=x authorid=u", " xauthorid=" },
        { "load url=x author=Ann", " author=" },
        { "load url=x author=Ann", " xauthor=" },
        { "load url=x watermarkText=W watermarkOpacity=0", " watermark" },
        { "load url=x watermarkOpacity=0.5", " watermark" },
        { "load url=x", " password=" },
        { "load url=x", " part=" },
        { "load url=x", " options=" },
        { "load url=x", " template=" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        LineSession session;
        // For a command without a part this is -1, which is what the " part=" row relies on.
        const int part = session.load(c.options);
        const std::string line = KitLoadLine::build(Uri, session, part, "");
        EXPECT_EQ(std::string::npos, line.find(c.absent)) << line;
    }
}

// The text is compared whole, which also fixes the order of the keys. The family from the font's
// JSON stands beside the other keys, not in an object of its own; "by ${name}" is filled in with
// the author's name, and editing is false because the command does not set it.
TEST(KitLoadLineTest, TheWatermarkMessageCarriesTheFontAndTheFilledInText)
{
    LineSession session;
    session.load("load url=x author=Ann watermarkText=by%20${name} watermarkOpacity=0.25 "
                 "watermarkWhenPrinting=1 watermarkFont=%7B%22family%22%3A%22Serif%22%7D");
    ASSERT_TRUE(KitLoadLine::hasWatermark(session));
    EXPECT_EQ("watermark: {\"editing\":false,\"family\":\"Serif\",\"opacity\":0.25,"
              "\"printing\":true,\"text\":\"by Ann\"}",
              KitLoadLine::watermarkMessage(session));

    // A text with opacity 0 is no watermark, which matches the items left out of the load line.
    LineSession none;
    none.load("load url=x watermarkText=W watermarkOpacity=0");
    EXPECT_FALSE(KitLoadLine::hasWatermark(none));
}
