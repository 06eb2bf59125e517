// Conversions over HTTP end to end with our kit: the batch kit's load and save, the answer,
// the refusals, the failures and the clean-up of the upload.
#include <filesystem>
#include <thread>

#include "ConvertToFixture.hpp"

using convert_e2e::Part;
using convert_e2e::post;
using convert_e2e::statusLine;
using routing_e2e::body;
using routing_e2e::header;

namespace
{
// The control bytes and the newline show that an upload comes through byte for byte. The blank
// after \x02 ends the hex escape; a letter such as b there would be read as one more hex digit.
const std::string Input = "docx bytes\n\x01\x02 binary";

// The form for one upload. With an empty format the format part is left out altogether, not sent
// empty, so upload("") suits requests that name the format in the path, or not at all.
std::vector<Part> upload(const std::string& format, const std::string& name = "in.docx")
{
    std::vector<Part> parts;
    if (!format.empty())
        parts.push_back({ "format", "", format });
    parts.push_back({ "data", name, Input });
    return parts;
}

// The body expected from the test kit: one line naming the format and options, then the uploaded
// bytes unchanged. For converted("pdf") that line is "converted to pdf with options []".
std::string converted(const std::string& format, const std::string& options = std::string())
{
    return "converted to " + format + " with options [" + options + "]\n" + Input;
}
} // namespace

class ConvertTo : public ConvertToFixture
{
};

TEST_F(ConvertTo, AnUploadIsConvertedByABatchKitAndRemovedAfterwards)
{
    startServer(convertConfig());
    const std::string answer = exchange(post("/zorv/convert-to", upload("pdf")));
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(answer)) << answer << tail();
    // The download name is the upload's with its extension changed to the format: in.docx becomes
    // in.pdf.
    EXPECT_EQ("attachment; filename=\"in.pdf\"", header(answer, "Content-Disposition"));
    EXPECT_EQ("application/octet-stream", header(answer, "Content-Type"));
    EXPECT_EQ("nosniff", header(answer, "X-Content-Type-Options"));
    EXPECT_NE("", header(answer, "Cache-Control"));
    EXPECT_NE("", header(answer, "ETag"));
    EXPECT_EQ(converted("pdf"), body(answer));

    std::string sid;
    int kit = 0;
    // Fills in the session id and the kit's pid, which the log checks below need, so a failure
    // here must end the test.
    ASSERT_FALSE(waitSessionLine(sid, kit).empty()) << tail();
    // The log is copied once, so the save line has to be there before the copy is taken; the load
    // line checked below comes before it.
    ASSERT_TRUE(waitKitLog(kit, "saveas url=")) << kitLog(kit);
    const std::string log = kitLog(kit);
    // The directory parts of the path differ between runs, so \S+ stands in for them; the session
    // id and the file name have to match.
    const std::regex load("child-" + sid + " load url=\\S+ jail=file:///tmp/user/docs/\\S+/in\\.docx.*");
    EXPECT_TRUE(std::regex_search(log, load)) << log;
    EXPECT_NE(std::string::npos, log.find("readonly=1")) << log;
    // The newline at the end of the searched text is part of the check: it proves that the options
    // are empty, not merely that they start there.
    EXPECT_NE(std::string::npos,
              log.find("child-" + sid + " saveas url=file:///tmp/user/docs/in.pdf format=pdf options=\n"))
        << log;

    const std::string uploaded = uploadDirectory(log);
    ASSERT_FALSE(uploaded.empty()) << log;
    EXPECT_TRUE(waitConverterCount(0)) << tail();
    // The directory may go only after the answer has been sent, so its removal is polled for
    // instead of checked once.
    EXPECT_TRUE(daemon_test::waitFor([&] { return !std::filesystem::exists(uploaded); }))
        << uploaded;
}

TEST_F(ConvertTo, ASlowConversionIsCountedWhileItRunsInAKitAtNiceFive)
{
    // The four-second load keeps the conversion running long enough for the count and the nice
    // value to be read before the answer comes.
    startServer(convertConfig(), { { "SORVANE_DEVKIT_SLOW_LOAD_MS", "4000" } });
    // Sending and reading are split here: exchange() would block until the conversion is over, and
    // there would be nothing left to observe.
    const int fd = sendRequest(post("/zorv/convert-to/pdf", upload("")));
    ASSERT_GE(fd, 0);

    std::string sid;
    int kit = 0;
    ASSERT_FALSE(waitSessionLine(sid, kit).empty()) << tail();
    EXPECT_TRUE(waitConverterCount(1)) << tail();
    // Polled because the kit may change its priority after its session line shows. A process that
    // can't be read gives -100, which never passes for 5.
    EXPECT_TRUE(daemon_test::waitFor([&] { return niceOf(kit) == 5; })) << niceOf(kit);

    const std::string answer = answerOf(fd);
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(answer)) << answer;
    EXPECT_TRUE(waitConverterCount(0)) << tail();
}

TEST_F(ConvertTo, TheFormatAndOptionsOfTheRequest)
{
    startServer(convertConfig());
    // The status is compared as a prefix and the body in full, so an empty body here means that
    // the answer must carry none.
    struct Case
    {
        const char* name;
        std::string request;
        const char* status;
        std::string body;
    };
    // The two sheets differ only in the case of the extension, so the differing options expected
    // below can come from nothing else.
    std::vector<Part> sheet = upload("pdf", "table.ods");
    sheet.push_back({ "FullSheetPreview", "", "true" });
    std::vector<Part> sheetUpper = upload("pdf", "table.ODS");
    sheetUpper.push_back({ "FullSheetPreview", "", "true" });
    std::vector<Part> twoFiles = upload("pdf");
    twoFiles.push_back({ "second", "other.docx", "more" });
    const Case cases[] = {
        { "the path's format wins", post("/zorv/convert-to/pdf", upload("odt")), "HTTP/1.1 200 OK",
          converted("pdf") },
        { "full-sheet preview", post("/zorv/convert-to", sheet), "HTTP/1.1 200 OK",
          converted("pdf", ",FullSheetPreview=trueFULLSHEETPREVEND") },
        { "full-sheet preview only for the lower-case extension",
          post("/zorv/convert-to", sheetUpper), "HTTP/1.1 200 OK", converted("pdf") },
        // Requests that cannot convert are answered, not left waiting.
        { "no file part", post("/zorv/convert-to", { { "format", "", "pdf" } }),
          "HTTP/1.1 400", "" },
        { "empty format", post("/zorv/convert-to", upload("")), "HTTP/1.1 400", "" },
        { "format with a blank", post("/zorv/convert-to", upload("pdf exit")),
          "HTTP/1.1 400", "" },
        { "two file parts", post("/zorv/convert-to", twoFiles), "HTTP/1.1 400", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string answer = exchange(c.request);
        // rfind with position 0 matches at the start only, so "HTTP/1.1 400" accepts the line with
        // or without a reason phrase after the code.
        EXPECT_EQ(0u, statusLine(answer).rfind(c.status, 0)) << answer;
        EXPECT_EQ(c.body, body(answer));
    }
    // Refused requests must not leave a converter counted either, so the count is checked after
    // the whole table has run.
    EXPECT_TRUE(waitConverterCount(0)) << tail();
}

TEST_F(ConvertTo, APeerNotTrustedIsRefusedWhateverItsHostHeaderSays)
{
    // Conversions stay on but the loopback entries are left out, so the refusal is due to the
    // peer's address and not to the switch.
    startServer(convertConfig(std::string(), false));
    const std::string hosts[] = { "127.0.0.1", "localhost" };
    for (const std::string& host : hosts)
    {
        std::string request = post("/zorv/convert-to/pdf", upload(""));
        request.replace(request.find("Host: 127.0.0.1"), 15, "Host: " + host);
        const std::string answer = exchange(request);
        EXPECT_EQ("HTTP/1.1 403", statusLine(answer)) << host << '\n' << answer;
        EXPECT_EQ("0", header(answer, "Content-Length"));
    }
    // The capabilities say the same.
    const std::string caps =
        exchange("GET /hosting/capabilities HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(std::string::npos, body(caps).find("\"convert-to\":{\"available\":false}")) << caps;
}

TEST_F(ConvertTo, ConversionsSwitchedOffGetTheBadRequestAnswer)
{
    // The peer is trusted but convert_to is not set. That keeps this 400 apart from the 403 an
    // untrusted peer gets.
    startServer(TrustLoopback);
    const std::string answer = exchange(post("/zorv/convert-to/pdf", upload("")));
    EXPECT_EQ(0u, statusLine(answer).rfind("HTTP/1.1 400", 0)) << answer;
}

TEST_F(ConvertTo, KitFailuresAreAnsweredWithTheirKind)
{
    // Each case sets its failure through the server's environment, which is fixed at start, so
    // every case needs a server of its own.
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        const char* status;
        const char* kind;
    };
    const Case cases[] = {
        { "password", { { "SORVANE_DEVKIT_LOAD_ERROR", "wrongpassword" } }, "HTTP/1.1 401",
          "wrongpassword" },
        { "load failure", { { "SORVANE_DEVKIT_LOAD_FAILURE", "1" } }, "HTTP/1.1 500",
          "faileddocloading" },
        { "save failure", { { "SORVANE_DEVKIT_SAVEAS_FAILURE", "1" } }, "HTTP/1.1 500",
          "savefailed" },
        // The kit gone before it answered: the request is still answered.
        { "kit crash", { { "SORVANE_DEVKIT_CRASH_ON", "saveas" } }, "HTTP/1.1 500",
          "conversionfailed" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        startServer(convertConfig(), c.env);
        const std::string answer = exchange(post("/zorv/convert-to/pdf", upload("")));
        EXPECT_EQ(0u, answer.rfind(c.status, 0)) << answer << tail();
        EXPECT_EQ(c.kind, header(answer, "X-ERROR-KIND")) << answer;
        EXPECT_TRUE(waitConverterCount(0)) << tail();
        // Called by hand to end this case's server before the next one starts. The framework calls
        // it again after the test, so it has to bear a repeated call.
        TearDown();
    }
}

TEST_F(ConvertTo, AConversionOverItsLifeLimitIsAnsweredAndItsKitKilled)
{
    // The load would take 30 seconds against a limit of one, so the conversion can't finish first.
    // The 60-second read timeout of sendRequest leaves room for the answer.
    startServer(convertConfig("<per_document><limit_convert_secs>1</limit_convert_secs>"
                              "</per_document>"),
                { { "SORVANE_DEVKIT_SLOW_LOAD_MS", "30000" } });
    const int fd = sendRequest(post("/zorv/convert-to/pdf", upload("")));
    std::string sid;
    int kit = 0;
    // The kit's pid has to be learnt while the conversion runs; it is needed after the answer to
    // see that the process has gone.
    ASSERT_FALSE(waitSessionLine(sid, kit).empty()) << tail();
    const std::string answer = answerOf(fd);
    EXPECT_EQ(0u, answer.rfind("HTTP/1.1 504", 0)) << answer << tail();
    EXPECT_EQ("docexpired", header(answer, "X-ERROR-KIND"));
    EXPECT_TRUE(daemon_test::waitFor([&] { return processGone(kit); })) << kit;
    EXPECT_TRUE(waitConverterCount(0)) << tail();
}
