// Downloads a kit registered and files inserted into a document's jail, end to end.
#include <filesystem>

#include "ConvertToFixture.hpp"

using convert_e2e::documentRoute;
using convert_e2e::Part;
using convert_e2e::post;
using convert_e2e::statusLine;
using routing_e2e::body;
using routing_e2e::header;

namespace fs = std::filesystem;

// Loads documents over a websocket, then checks over HTTP and directly in the jail's directory
// what became of the files a kit registered or a client inserted. startServer comes first, with
// the downloads to register given in the environment where a test needs them. openAndLoad then
// yields the jail id, which leads to the files on disk and is also the childid an insertion must
// give. The set of seen sessions is carried from one load to the next within a test.
class ConvertToDownload : public ConvertToFixture
{
protected:
    /// Opens the document and loads it; the kit's jail id, empty when that failed.
    std::string openAndLoad(std::unique_ptr<document_e2e::DocumentClient>& client,
                            const std::string& docUri)
    {
        // The client goes to the caller, who thereby keeps the view connected after the return.
        // The load is sent only after the upgrade (101) and the first commandresult, and a status
        // message marks it as done.
        client = open(docUri);
        if (client->status() != 101 || client->waitText("commandresult: ").empty())
            return std::string();
        client->send("load url=" + docUri);
        if (client->waitText("status: ").empty())
            return std::string();
        std::string sid;
        int kit = 0;
        // Sessions of earlier loads are passed in and the new one is added afterwards, so that a
        // second load in the same test finds its own line and not the first one's.
        waitSessionLine(sid, kit, _seenSessions);
        _seenSessions.insert(sid);
        const std::regex jail("jail=file:///tmp/user/docs/([^/ ]+)/");
        std::smatch match;
        // Kept in a variable because the match refers into this string and is read after the
        // search.
        const std::string log = kitLog(kit);
        return std::regex_search(log, match, jail) ? match[1].str() : std::string();
    }

    std::string jailOf(const std::string& jailId) const
    {
        // The jail as seen from outside: the kit's /tmp/user/docs lies below this directory.
        return dir().path() + "/jails/" + jailId;
    }

    std::string get(const std::string& path) const
    {
        return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    std::set<std::string> _seenSessions;
};

TEST_F(ConvertToDownload, ARegisteredDownloadIsServedOnceAndItsDirectoryGoes)
{
    // Each entry is a download id, a space and a path below the docs directory, with a semicolon
    // between entries: dl1 is sub/out.pdf, svg1 is pictures/p.svg.
    startServer(std::string(), { { "SORVANE_DEVKIT_REGISTER_DOWNLOAD",
                                   "dl1 sub/out.pdf;svg1 pictures/p.svg" } });
    const std::string docUri = document("download.odt");
    std::unique_ptr<document_e2e::DocumentClient> first;
    const std::string jailId = openAndLoad(first, docUri);
    ASSERT_FALSE(jailId.empty()) << tail();
    const std::string docs = jailOf(jailId) + "/tmp/user/docs";
    ASSERT_TRUE(daemon_test::waitFor([&] { return fs::exists(docs + "/sub/out.pdf"); }));

    // Shown inline on request, with its scripts kept out of our origin. The kit registers the
    // download after writing the file: a miss does not use the registration up.
    std::string inline_;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            // The first 200 uses the registration up, so polling ends there and the checks below
            // read this very answer instead of asking again.
            inline_ = get(documentRoute(docUri, "download/dl1?attachment=0"));
            return statusLine(inline_) == "HTTP/1.0 200 OK";
        }))
        << inline_ << tail();
    EXPECT_EQ("application/pdf", header(inline_, "Content-Type"));
    EXPECT_EQ("", header(inline_, "Content-Disposition"));
    EXPECT_EQ("sandbox", header(inline_, "Content-Security-Policy"));
    EXPECT_EQ("download dl1\n", body(inline_));
    // Only the download's own directory is removed with it, not the docs directory above, which
    // still holds the document.
    EXPECT_FALSE(fs::exists(docs + "/sub"));
    EXPECT_TRUE(fs::exists(docs));

    // An SVG is never offered for saving, so it is always shown sandboxed.
    const std::string svg = get(documentRoute(docUri, "download/svg1"));
    EXPECT_EQ("image/svg+xml", header(svg, "Content-Type")) << svg;
    EXPECT_EQ("", header(svg, "Content-Disposition"));
    EXPECT_EQ("sandbox", header(svg, "Content-Security-Policy"));
    EXPECT_EQ("download svg1\n", body(svg));

    const std::string again = get(documentRoute(docUri, "download/dl1"));
    EXPECT_EQ("HTTP/1.1 404 Not Found", statusLine(again)) << again;

    // Another view's load registers it anew: now offered as an attachment.
    std::unique_ptr<document_e2e::DocumentClient> second;
    // The same jail id shows that the second view joined the running kit. Since sub was removed
    // above, the file found next must come from this second load.
    ASSERT_EQ(jailId, openAndLoad(second, docUri)) << tail();
    ASSERT_TRUE(daemon_test::waitFor([&] { return fs::exists(docs + "/sub/out.pdf"); }));
    std::string attached;
    EXPECT_TRUE(daemon_test::waitFor(
        [&]
        {
            attached = get(documentRoute(docUri, "download/dl1"));
            return statusLine(attached) == "HTTP/1.0 200 OK";
        }))
        << attached << tail();
    // Only the last component of sub/out.pdf is offered as the file name.
    EXPECT_EQ("attachment; filename=\"out.pdf\"", header(attached, "Content-Disposition"))
        << attached;
    EXPECT_EQ("download dl1\n", body(attached));
    EXPECT_EQ("HTTP/1.1 404 Not Found",
              statusLine(get(documentRoute(docUri, "download/dl1"))));
    // The document and its directory stay.
    EXPECT_TRUE(fs::exists(docs + '/' + jailId + "/download.odt"));
}

TEST_F(ConvertToDownload, ARegistrationOutsideTheDocumentsIsRefusedAndNothingThereTouched)
{
    // Taken from the docs directory, this path leads to /tmp/user/secret/x.txt: still inside the
    // jail, but outside the documents.
    startServer(std::string(),
                { { "SORVANE_DEVKIT_REGISTER_DOWNLOAD", "dl2 ../secret/x.txt" } });
    const std::string docUri = document("outside.odt");
    std::unique_ptr<document_e2e::DocumentClient> client;
    const std::string jailId = openAndLoad(client, docUri);
    ASSERT_FALSE(jailId.empty()) << tail();
    const std::string secret = jailOf(jailId) + "/tmp/user/secret/x.txt";
    // Waiting for the file first gives the last check its meaning: it existed and was left alone.
    ASSERT_TRUE(daemon_test::waitFor([&] { return fs::exists(secret); }));
    // The refusal must be in the log before the request is made, or the 404 could merely mean that
    // the registration had not arrived yet.
    ASSERT_TRUE(_daemon->waitForStderr("Refused download [dl2]")) << tail();

    const std::string answer = get(documentRoute(docUri, "download/dl2"));
    EXPECT_EQ("HTTP/1.1 404 Not Found", statusLine(answer)) << answer;
    EXPECT_EQ("", body(answer));
    EXPECT_TRUE(fs::exists(secret));
}

TEST_F(ConvertToDownload, AnInsertedFileLandsInTheJailOfALiveKitOnly)
{
    startServer();
    const std::string docUri = document("insert.odt");
    std::unique_ptr<document_e2e::DocumentClient> client;
    const std::string jailId = openAndLoad(client, docUri);
    ASSERT_FALSE(jailId.empty()) << tail();
    const std::string route = documentRoute(docUri, "insertfile");
    // Only the childid and name fields vary. The file part carries the name picture.png each time,
    // so a refusal below comes from one of those two fields.
    const auto insert = [&](const std::string& childId, const std::string& name)
    {
        return exchange(post(route, { { "childid", "", childId },
                                      { "name", "", name },
                                      { "file", "picture.png", "png bytes" } }));
    };

    const std::string answer = insert(jailId, "picture.png");
    EXPECT_EQ("HTTP/1.0 200 OK", statusLine(answer)) << answer << tail();
    const std::string target = jailOf(jailId) + "/tmp/user/docs/insertfile/picture.png";
    EXPECT_EQ("png bytes", daemon_test::slurp(target));

    // The first three cases have a wrong jail id with a good name; the id with an x appended shows
    // that a matching beginning is not enough. The others have the live id with a name that is
    // empty, starts with a dot or contains a slash.
    const std::pair<std::string, std::string> refused[] = {
        { "unknown", "picture.png" },
        { jailId + "x", "picture.png" },
        { "", "picture.png" },
        { jailId, "." },
        { jailId, ".." },
        { jailId, ".hidden" },
        { jailId, "a/b.png" },
        { jailId, "" },
    };
    for (const auto& [childId, name] : refused)
    {
        SCOPED_TRACE(childId + " / " + name);
        // rfind from position 0 returns 0 only when the line begins with this text, so the reason
        // phrase after the code is left open.
        EXPECT_EQ(0u, statusLine(insert(childId, name)).rfind("HTTP/1.1 400", 0));
    }
    // The hidden name is looked for both in the docs directory and in insertfile, where the
    // accepted picture went.
    EXPECT_FALSE(fs::exists(jailOf(jailId) + "/tmp/user/docs/.hidden"));
    EXPECT_FALSE(fs::exists(jailOf(jailId) + "/tmp/user/docs/insertfile/.hidden"));
}
