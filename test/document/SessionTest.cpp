// The session base: load options as the kit and the storage will read them, the watermark
// template, frames and the close through the protocol handler, and input that throws.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/String.h>

#include "../support/LogCapture.hpp"
#include "../support/RecordingProtocol.hpp"

#include "Session.hpp"
#include "StringVector.hpp"
#include "Unit.hpp"

namespace
{
// Thread: the test's.
class TestSession final : public Session
{
public:
    // The name "ToClient-0a1" is what the log checks look for; the id "0a1" shows up in the state
    // dump.
    explicit TestSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol)
        : Session(protocol, "ToClient-0a1", "0a1", false)
    {
    }

    std::vector<std::string> inputs;
    // Runs after the input is stored, so a hook that throws still leaves its input in the list.
    std::function<void()> onInput;

protected:
    // Reached only with input that the session base lets through, which is how the tests see what
    // was filtered, replaced or dropped.
    bool _handleInput(const char* buffer, int length) override
    {
        inputs.emplace_back(buffer, length);
        if (onInput)
            onInput();
        return true;
    }
};

// Thread: the test's; a value.
struct Parsed
{
    // Stays at -1 when the load line gives no usable part.
    int part = -1;
    std::string timestamp;
    std::string doctemplate;
};

// Splits at spaces just as a command line is split, so a space inside a value has to be written as
// %20. Part, timestamp and template come back in the result; the other options end up on the
// session.
Parsed parse(Session& session, const std::string& line)
{
    Parsed parsed;
    session.parseDocOptions(Util::tokenize(line, ' '), parsed.part, parsed.timestamp,
                            parsed.doctemplate);
    return parsed;
}

// Turns one named field into text so that tables of mixed types can compare strings.
// Floating-point values print with six decimals, so 0.2 becomes "0.200000".
std::string field(const Session& session, const Parsed& parsed, const std::string& name)
{
    if (name == "part")
        return std::to_string(parsed.part);
    if (name == "timestamp")
        return parsed.timestamp;
    if (name == "template")
        return parsed.doctemplate;
    if (name == "url")
        return session.getDocURL();
    if (name == "jail")
        return session.getJailedFilePath();
    if (name == "authorid")
        return session.getUserId();
    if (name == "author")
        return session.getUserName();
    if (name == "xauthor")
        return session.getUserNameAnonym();
    if (name == "authorextrainfo")
        return session.getUserExtraInfo();
    // The suffix lets one row check both the password and the flag that one was given.
    if (name == "password")
        return session.getDocPassword() + (session.getHaveDocPassword() ? " (given)" : "");
    if (name == "lang")
        return session.getLang();
    if (name == "readonly")
        return session.isReadOnly() ? "1" : "0";
    if (name == "watermarkText")
        return session.getWatermarkText();
    if (name == "watermarkOpacity")
        return std::to_string(session.getWatermarkOpacity());
    // Reduces the parsed font to whether it has a "bold" key, so a font that failed to parse reads
    // "none".
    if (name == "watermarkFont")
        return session.getWatermarkFont().has("bold") ? "bold" : "none";
    if (name == "timezoneOffset")
        return std::to_string(session.getTimezoneOffset());
    if (name == "options")
        return session.getDocOptions();
    if (name == "deviceFormFactor")
        return session.getDeviceFormFactor();
    // A misspelt field name in a table fails the test instead of comparing an empty string.
    throw std::logic_error("no field " + name);
}

// Uses timegm, which reads the fields as UTC; mktime would make the results depend on the
// machine's time zone. The tm fields count years from 1900 and months from 0, so March 2021 is
// stored as 121 and 2.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}
} // namespace

TEST(SessionTest, ClientLoadOptionsOnlyTighten)
{
    struct Case
    {
        bool fromStorage;
        const char* line;
        const char* field;
        const char* expected;
    };
    // The session starts read-only, as user "host-id" with the host's watermark "host".
    const Case cases[] = {
        { true, "load url=x readonly=0", "readonly", "1" },
        { false, "load url=x readonly=0", "readonly", "1" },
        { true, "load url=x authorid=forged author=Mallory", "authorid", "host-id" },
        { true, "load url=x authorid=forged author=Mallory", "author", "Mallory" },
        { true, "load url=x authorextrainfo=%7B%7D", "authorextrainfo", "{}" },
        { true, "load url=x watermarkText=none watermarkOpacity=0", "watermarkText", "host" },
        { true, "load url=x watermarkOpacity=0", "watermarkOpacity", "0.200000" },
        { false, "load url=x authorid=local", "authorid", "local" },
        { false, "load url=x watermarkOpacity=0", "watermarkOpacity", "0.000000" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.line) + " -> " + c.field);
        TestSession session(nullptr);
        // Gives the session the values a host would have set, so that each row shows whether the
        // client's line can replace them.
        session.setReadOnly(true);
        session.setUserId("host-id");
        session.setWatermarkText("host");
        session.setWatermarkOpacity(0.2);
        // Has to come before the parse, which consults it to decide which options the client may
        // still set.
        session.setIdentityFromStorage(c.fromStorage);
        const Parsed parsed = parse(session, c.line);
        EXPECT_EQ(c.expected, field(session, parsed, c.field));
    }
}

TEST(SessionTest, LoadOptionsAreReadAsTheKitAndStorageExpect)
{
    struct Case
    {
        const char* lines;
        const char* field;
        const char* expected;
    };
    // Several lines (split at '|') go to the same session, as repeated load commands do.
    const Case cases[] = {
        { "load url=file:///a.odt", "url", "file:///a.odt" },
        // A value replaces the one before it: a second key is never glued to the first.
        { "load url=x author=Alice author=Bob", "author", "Bob" },
        { "load url=x author=Alice|load url=x author=Bob", "author", "Bob" },
        { "load url=x authorid=%41lice|load url=x authorid=B%6Fb", "authorid", "Bob" },
        { "load url=x password=one|load url=x password=two", "password", "two (given)" },
        { "load url=x authorextrainfo=%7B%7D|load url=x authorextrainfo=%7B%22a%22%7D",
          "authorextrainfo", "{\"a\"}" },
        { "load url=x watermarkText=A|load url=x watermarkText=B", "watermarkText", "B" },
        { "load url=x xauthor=A|load url=x xauthor=B", "xauthor", "B" },
        // URI-decoding keeps "+".
        { "load url=x password=a%2Bb+c", "password", "a+b+c (given)" },
        { "load part=2 url=x", "part", "2" },
        { "load part=2 url=x", "url", "x" },
        { "load part=2", "part", "-1" },
        { "load url=x part=3", "part", "-1" },
        { "load part= url=x", "part", "-1" },
        { "load lang=en", "lang", "en-US" },
        { "load lang=de", "lang", "de" },
        { "load readonly=false", "readonly", "1" },
        { "load readonly=0", "readonly", "0" },
        { "load watermarkOpacity=0.5", "watermarkOpacity", "0.500000" },
        { "load watermarkFont=%7B%22bold%22%3Atrue%7D", "watermarkFont", "bold" },
        { "load watermarkFont=%7Bbroken", "watermarkFont", "none" },
        { "load timezoneOffset=-60", "timezoneOffset", "-60" },
        { "load url=x timestamp=2021-03-07T08:05:00 template=t.ott", "timestamp",
          "2021-03-07T08:05:00" },
        { "load url=x timestamp=now template=t.ott", "template", "t.ott" },
        { "load url=x deviceFormFactor=mobile", "deviceFormFactor", "mobile" },
        { "load url=x lang=de options={\"a\":\"b c\"}", "options", "{\"a\":\"b c\"}" },
        { "load url=x options={}", "options", "{}" },
        // The options must follow the last option read: anything else before them hides them.
        { "load url=x junk options={}", "options", "" },
        { "load url=x other=1 options={}", "options", "" },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.lines) + " -> " + c.field);
        TestSession session(nullptr);
        // Replaced for each line, so part, timestamp and template come from the last one, while
        // the session keeps its values from line to line.
        Parsed parsed;
        const std::string lines = c.lines;
        // Splits at '|'. For "a|b" the pieces start at 0 and 2; the second search finds nothing,
        // so min() makes the end 3, the start becomes 4 and the loop ends.
        for (std::size_t start = 0; start <= lines.size();)
        {
            const std::size_t end = std::min(lines.find('|', start), lines.size());
            parsed = parse(session, lines.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(c.expected, field(session, parsed, c.field));
    }
}

TEST(SessionTest, LoadOptionsThatAreNoNumberStopTheParse)
{
    // The first two values are not numbers and the third is too large for the offset's type; each
    // must throw instead of being read as 0 or cut short.
    const char* lines[] = { "load url=x watermarkOpacity=abc options={}",
                            "load url=x timezoneOffset=z options={}",
                            "load url=x timezoneOffset=99999999999999999999 options={}" };
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        TestSession session(nullptr);
        EXPECT_ANY_THROW(parse(session, line));
        // What was read before the bad value stays on the session, as nothing is rolled back. The
        // options stand behind it on the line and are therefore not reached.
        EXPECT_EQ("x", session.getDocURL());
        EXPECT_EQ("", session.getDocOptions());
    }
}

TEST(SessionTest, UnexpectedTokensAreLoggedAndSkipped)
{
    LogCapture log;
    TestSession session(nullptr);
    // The space splits the options into two tokens. The value is still taken whole from the line,
    // but its second half, "b"}, is then met again as a token of its own, which is logged and
    // passed over.
    parse(session, "load url=x options={\"a\": \"b\"}");
    EXPECT_EQ("{\"a\": \"b\"}", session.getDocOptions());
    EXPECT_TRUE(log.contains("Unexpected doc options token [\"b\"}]. Skipping."));
}

TEST(SessionTest, WatermarkTemplateIsFilledIn)
{
    struct Case
    {
        const char* text;
        const char* clientAddr;
        const char* timezoneOffset;
        int hour;
        const char* expected;
    };
    const Case cases[] = {
        { "${ip}", "::ffff:10.1.2.3", "0", 8, "10.1.2.3" },
        { "${ip}", "::1", "0", 8, "127.0.0.1" },
        { "${ip}", "2001:db8::1", "0", 8, "2001:db8::1" },
        { "${id}/${name}/${timezone}", "", "0", 8, "u1/Ann/Europe/Paris" },
        // Local time is UTC less the offset: -60 is one hour ahead of UTC.
        { "${yyyy-mm-dd} ${time}", "", "-60", 8, "2021-3-7 09:05" },
        { "${dd.mm.yyyy} ${mm/dd/yyyy}", "", "0", 8, "7.3.2021 3/7/2021" },
        { "${time} ${time}", "", "120", 1, "23:05 23:05" },
        { "${ampm}", "", "0", 13, "01:05 pm" },
        { "${ampm}", "", "0", 8, "08:05 am" },
        { "plain ${unknown}", "", "0", 8, "plain ${unknown}" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        TestSession session(nullptr);
        // Fills the template's sources through a load line, as a client would. An empty address is
        // left out altogether, and spaces in the text become %20 because the line is split at
        // spaces.
        parse(session, std::string("load authorid=u1 author=Ann timezone=Europe/Paris")
                           + " timezoneOffset=" + c.timezoneOffset
                           + (*c.clientAddr ? std::string(" clientAddr=") + c.clientAddr : "")
                           + " watermarkText=" + Poco::replace(std::string(c.text), " ", "%20"));
        // The time is passed in, so the expected text does not depend on the clock.
        EXPECT_EQ(c.expected,
                  session.getConvertedWatermarkText(utc(2021, 3, 7, c.hour, 5)));
    }
}

TEST(SessionTest, FramesGoToTheProtocolUnflushedAndFailWithoutOne)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    TestSession session(protocol);
    EXPECT_TRUE(session.sendTextFrame("hello"));
    EXPECT_TRUE(session.sendBinaryFrame("\x01\x02", 2));
    // The cast selects the overload that takes a C string. Null is refused with false and leaves
    // no frame, so the count below is 2.
    EXPECT_FALSE(session.sendTextFrame(static_cast<const char*>(nullptr)));
    ASSERT_EQ(2u, protocol->frames.size());
    EXPECT_FALSE(protocol->frames[0].binary);
    EXPECT_EQ("hello", protocol->frames[0].data);
    EXPECT_TRUE(protocol->frames[1].binary);
    // Frames are handed over without asking for a flush; sending them on is left to the protocol's
    // own writing.
    EXPECT_FALSE(protocol->flushed);

    LogCapture log;
    session.dispose();
    // The second call must find the protocol already released, so it records a single disposal.
    session.dispose();
    EXPECT_EQ(1, protocol->disposals);
    EXPECT_FALSE(session.sendTextFrame("after"));
    EXPECT_FALSE(session.sendBinaryFrame("b", 1));
    EXPECT_TRUE(log.contains("ERR - missing protocol ToClient-0a1: Send: [after]."));
    EXPECT_EQ(2u, protocol->frames.size());

    // Both start at 1 so that the zeros below prove they were written, even though the protocol is
    // gone.
    uint64_t sent = 1;
    uint64_t recv = 1;
    session.getIOStats(sent, recv);
    EXPECT_EQ(0u, sent);
    EXPECT_EQ(0u, recv);
    EXPECT_TRUE(log.contains("ERR - missing protocol ToClient-0a1: Get IO stats."));
}

TEST(SessionTest, LongFramesAreShortenedInTheLog)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    TestSession session(protocol);
    LogCapture log;
    // The log keeps the first 500 characters and adds "...", while the frame itself goes out with
    // all 600.
    session.sendTextFrame(std::string(600, 'a'));
    EXPECT_TRUE(log.contains("Send: [" + std::string(500, 'a') + "...]."));
    EXPECT_EQ(600u, protocol->frames.at(0).data.size());
}

TEST(SessionTest, ShutdownSaysWhyAndClosesWithTheCodeOfItsKind)
{
    auto protocol = std::make_shared<RecordingProtocol>();
    TestSession session(protocol);
    // Each call sends a text frame with the reason and then closes the protocol. True gives
    // WebSocket code 1001, going away, and false gives 1000, a normal close. The reason may be
    // empty, which leaves "close: " and "1000 ".
    session.shutdown(true, "idle");
    session.shutdown(false, "");
    ASSERT_EQ(2u, protocol->frames.size());
    EXPECT_EQ("close: idle", protocol->frames[0].data);
    EXPECT_EQ("close: ", protocol->frames[1].data);
    EXPECT_EQ((std::vector<std::string>{ "1001 idle", "1000 " }), protocol->closes);

    session.disconnect();
    // Disconnecting twice closes once: the count goes from 2 to 3 and stays there.
    session.disconnect();
    EXPECT_TRUE(session.isDisconnected());
    EXPECT_EQ(3u, protocol->closes.size());

    session.dispose();
    // After dispose there is no protocol to close, so shutdown has to return without recording a
    // fourth close.
    session.shutdown(true, "gone");
    EXPECT_EQ(3u, protocol->closes.size());
}

TEST(SessionTest, InputThatThrowsIsLoggedAndDropped)
{
    TestSession session(nullptr);
    LogCapture log;

    // An empty message is dropped before it reaches _handleInput.
    session.handleMessage(std::vector<char>());
    EXPECT_TRUE(session.inputs.empty());

    session.onInput = []() { throw std::runtime_error("boom"); };
    const std::string text = "key type=input char=97";
    // The exception must not leave handleMessage, or one bad command would end the caller's loop.
    // The input is logged with the error text.
    EXPECT_NO_THROW(session.handleMessage(std::vector<char>(text.begin(), text.end())));
    EXPECT_TRUE(
        log.contains("Session::handleInput: Exception while handling [" + text + "]: boom"));

    // A Poco exception that carries a nested one is logged with its own kind, "I/O error", and the
    // inner one in brackets after it.
    session.onInput = []() {
        throw Poco::IOException("outer", Poco::FileException("inner"));
    };
    EXPECT_NO_THROW(session.handleMessage(std::vector<char>(text.begin(), text.end())));
    EXPECT_TRUE(log.contains("] in ToClient-0a1: I/O error: outer ("));
    // Both inputs are counted because TestSession stores them before the hook throws.
    EXPECT_EQ(2u, session.inputs.size());
}

TEST(SessionTest, DumpLeavesSecretsOut)
{
    TestSession session(nullptr);
    // Puts one secret in the url's query and another in the password, the two places the dump has
    // to hold back.
    parse(session, "load url=https://h/wopi/files/1?access_token=SECRETTOKEN password=hunter2");
    std::ostringstream os;
    session.dumpState(os);
    const std::string dump = os.str();
    // The dump tells that a password exists, which helps in diagnosis, but not what it is.
    EXPECT_NE(std::string::npos, dump.find("\t\thaveDocPwd: 1\n"));
    EXPECT_NE(std::string::npos, dump.find("\t\tid: 0a1\n"));
    EXPECT_EQ(std::string::npos, dump.find("hunter2"));
    EXPECT_EQ(std::string::npos, dump.find("SECRETTOKEN"));
}

TEST(SessionTest, TheTestHookSeesInputFirstAndMayReplaceIt)
{
    // Thread: the test's.
    struct Hooks : UnitWSD
    {
        // Returning true takes over the message: without a replacement it is dropped, with one the
        // replacement is handled in its place. False lets the original through.
        bool filterSessionInput(Session*, const char* buffer, int length,
                                std::unique_ptr<std::vector<char>>& replace) override
        {
            const std::string text(buffer, length);
            if (text == "swallowed")
                return true;
            if (text == "old")
            {
                const std::string replacement = "new";
                replace.reset(new std::vector<char>(replacement.begin(), replacement.end()));
                return true;
            }
            return false;
        }
    };
    TestSession session(nullptr);
    // The hook is a process-wide object owned by this pointer. It has to be reset before the test
    // ends, or it would filter the input of later tests as well.
    UnitBase::Global.reset(new Hooks());
    for (const std::string text : { "swallowed", "old", "plain" })
        session.handleMessage(std::vector<char>(text.begin(), text.end()));
    UnitBase::Global.reset();
    // "swallowed" leaves no trace, "old" arrives as "new", and "plain" arrives as it was sent.
    EXPECT_EQ((std::vector<std::string>{ "new", "plain" }), session.inputs);
}
