// Copy and paste over HTTP with our kit: the clipboard URL a view is given, the kit lines a GET
// or a POST makes, the exact answers and refusals, the clipboard a view leaves behind until it
// expires, the key rotation, and the keys kept out of the server's log.
#include <optional>
#include <regex>

#include "DocumentSaveFixture.hpp"
#include "HttpExchange.hpp"

using document_e2e::uriEncoded;

namespace
{
/// The characters a clipboard URL and its WOPISrc value encode beside the usual ones.
const std::string Reserved = ",/?:@&=+$#";
// This form with a version belongs to the clipboard and session answers. refusal() has a shorter
// one without it, and the two can't be swapped, as whole answers are compared.
const std::string Agent = "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\n";
// The server uses this element as the mark where it inserts the origin. Tests also put it into
// pasted HTML to get an origin there.
const std::string Generator = "<meta name=\"generator\" content=\"sorvane development kit\"/>";
// Has the 16 hex digits of a real key, so it is refused for being unknown and not for its form.
const std::string NoSuchTag = "00000000deadbeef";

/// The kit's copy of a text without markup characters (see kit/README.md).
std::string kitPage(const std::string& text)
{
    // Compared byte for byte, line breaks included, and its length goes into the expected
    // Content-Length.
    return "<!DOCTYPE html>\n<html><head>\n"
           "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n"
           + Generator + "\n</head><body>" + text + "</body></html>\n";
}

/// The page with the origin element the server puts before its generator meta.
std::string withOrigin(const std::string& page, const std::string& encodedUrl)
{
    // The page must contain a generator meta: without one, find gives npos and the second substr
    // throws. Expected copies without that element are therefore not passed through here.
    const std::size_t at = page.find("<meta name=\"generator\"");
    return page.substr(0, at) + "<meta name=\"origin\" content=\"" + encodedUrl + "\"/>\n"
           + page.substr(at);
}

/// The answer with the value of its Date or Last-Modified line, when it is an HTTP date,
/// written as "<date>".
std::string undated(const std::string& answer)
{
    // Only a well-formed HTTP date matches. A malformed one stays as it is, and the comparison
    // with the expected answer then fails.
    static const std::regex date("\r\n(Date|Last-Modified): [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
                                 "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    // Only the head is rewritten, so a body that looks like a date line stays untouched. The "+ 2"
    // keeps the line break of the last header in the head; without it a date in that last line
    // could not match. An answer with no blank line counts as head entirely.
    const std::size_t end = answer.find("\r\n\r\n");
    const std::string head = answer.substr(0, end == std::string::npos ? answer.size() : end + 2);
    return std::regex_replace(head, date, "\r\n$1: <date>\r\n",
                              std::regex_constants::format_first_only)
           + answer.substr(head.size());
}

/// A waiting GET answered with the kit's clipboard.
std::string clipboardAnswer(const std::string& body)
{
    // Carries Last-Modified where the other answers have Date. The order of the headers counts
    // too, as the answer is compared as one string.
    return "HTTP/1.1 200 OK\r\nLast-Modified: <date>\r\n" + Agent
           + "Content-Length: " + std::to_string(body.size())
           + "\r\nContent-Type: application/octet-stream\r\nX-Content-Type-Options: nosniff\r\n\r\n"
           + body;
}

/// The session's own short answers: "200 OK", "400 Bad Request", "403 Forbidden".
std::string sessionAnswer(const std::string& status)
{
    // These have an empty body; a refusal with a reason has another shape and is built by
    // refusal().
    return "HTTP/1.1 " + status + "\r\nDate: <date>\r\n" + Agent + "Content-Length: 0\r\n\r\n";
}

/// A refusal that says why in its body.
std::string refusal(const std::string& reason)
{
    // The status line ends right after 400 with no reason phrase, unlike the "400 Bad Request" of
    // sessionAnswer().
    return "HTTP/1.1 400\r\nDate: <date>\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: "
           + std::to_string(reason.size()) + "\r\n\r\n" + reason;
}

// Must not occur inside the bytes of a part, or the form would be split there.
const std::string Boundary = "clip-9f2e";

/// A form body of the parts, each a name and, for a file part, its bytes.
std::string form(const std::vector<std::pair<std::string, std::optional<std::string>>>& parts,
                 const std::string& fieldValue = "plain")
{
    std::string body;
    for (const auto& [name, file] : parts)
    {
        body += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + name + '"';
        // A part without a value is a plain field and gets fieldValue. A part with an empty string
        // is still a file part, only one of zero bytes; the test of refused posts needs both
        // kinds.
        if (file)
            body += "; filename=\"clip.html\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                    + *file;
        else
            body += "\r\n\r\n" + fieldValue;
        body += "\r\n";
    }
    return body + "--" + Boundary + "--\r\n";
}

// A test opens a view with openView(), which loads the document and shakes hands to get a key. It
// then sends get() and post() requests on connections of their own and compares whole answers.
// What reached the kit is read from the kit's log through clipboardLines(), so a request can be
// checked from both ends.
class Clipboard : public DocumentSaveFixture
{
protected:
    /// A view that loaded and shook hands: the key it was told last and the server's id.
    struct View
    {
        Editor editor;
        std::string docUri;
        std::string serverId;
        // Stays -1 if the status frame names no view, and a URL built from it then matches no
        // view.
        int viewId = -1;
        // Replaced by each handshake. encodedUrl() reads it, so an expected copy has to be built
        // after the handshake whose key it should name.
        std::string key;
    };

    /// Saved clipboards last two seconds; the log shows everything.
    void startClipboardServer()
    {
        // The short expiry lets a test wait for it, and the trace level gives the search for keys
        // in the log the most text to look through.
        startLoadServer("<clipboard_cache><expiry_secs>2</expiry_secs></clipboard_cache>", false,
                        "trace");
    }

    View openView(const std::string& docUri)
    {
        View view;
        view.docUri = docUri;
        view.editor = openEditor(docUri);
        const std::string status = frame(*view.editor.client, "status: ");
        // The text searched for has 8 characters, so at + 8 is the first digit of the id.
        const std::size_t at = status.find(" viewid=");
        if (at != std::string::npos)
            view.viewId = std::atoi(status.c_str() + at + 8);
        // Done last, because it fills in the server's id and the key.
        handshake(view);
        return view;
    }

    /// Shakes hands (again), which gives the view a new key; the new key.
    static std::string handshake(View& view)
    {
        // Only frames after this count are looked at. A view that shakes hands again already has
        // an older key frame, which would end the wait at once and give back the old key.
        const std::size_t before = view.editor->received().size();
        view.editor->send("zorvclient 0.1");
        EXPECT_TRUE(document_e2e::waitFrameFrom(*view.editor.client, "clipboardkey: ", before));
        // Read once, after the key frame has come, so the server's id is picked up from the frames
        // received by then. The offsets 11 and 14 are the lengths of the two prefixes. With
        // several key frames the last one wins.
        for (const std::string& text : document_e2e::framesFrom(*view.editor.client, before))
        {
            if (text.rfind("zorvserver ", 0) == 0)
                view.serverId = document_e2e::orderedObject(text.substr(11))
                                    ->getValue<std::string>("Id");
            else if (text.rfind("clipboardkey: ", 0) == 0)
                view.key = text.substr(14);
        }
        return view.key;
    }

    static std::string path(const std::string& docUri, const std::string& serverId, int viewId,
                            const std::string& tag)
    {
        // The document's address is cut at "?", so its query, if it has one, does not go into the
        // URL; without a "?" the whole address is used.
        return "/zorv/clipboard?WOPISrc=" + uriEncoded(docUri.substr(0, docUri.find('?')), Reserved)
               + "&ServerId=" + serverId + "&ViewId=" + std::to_string(viewId) + "&Tag=" + tag;
    }

    // Takes the tag separately from the view's key, so that a test can ask with an older or an
    // unknown one.
    static std::string path(const View& view, const std::string& tag)
    {
        return path(view.docUri, view.serverId, view.viewId, tag);
    }

    // Used for the Host header and for the expected origin URL alike, so the two agree.
    std::string host() const { return "127.0.0.1:" + std::to_string(_port); }

    /// The clipboard URL of the view's current key, as the server gives it: encoded.
    std::string encodedUrl(const View& view) const
    {
        // WOPISrc ends up encoded twice, once by path() and once more with the whole URL. Reading
        // it back therefore takes two rounds of decoding, as the first test does.
        return uriEncoded("http://" + host() + path(view, view.key), Reserved);
    }

    /// The answer, its date written as "<date>".
    std::string get(const std::string& target, const std::string& method = "GET") const
    {
        // Each call is an exchange of its own, apart from the view's WebSocket. The method can be
        // changed to show that a kept clipboard does not depend on it.
        return undated(routing_e2e::exchange(_port, routing_e2e::get(target, host(), "", method)));
    }

    std::string post(const std::string& target, const std::string& body,
                     const std::string& type = "multipart/form-data; boundary=" + Boundary) const
    {
        std::string request = "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n";
        // An empty type leaves the header out altogether, which is not the same as sending it
        // empty.
        if (!type.empty())
            request += "Content-Type: " + type + "\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return undated(routing_e2e::exchange(_port, request));
    }

    /// The clipboard lines ("getclipboard ...", "setclipboard") the view's kit got since its
    /// load.
    std::vector<std::string> clipboardLines(const View& view) const
    {
        // The list grows over the whole life of the view. Tests that make several requests note
        // its size first and compare only what clipboardLinesAfter() adds.
        std::vector<std::string> found;
        for (const std::string& line : kitLinesAfterLoad(view.editor.kit, view.editor.sid))
            if (line.rfind("getclipboard", 0) == 0 || line.rfind("setclipboard", 0) == 0)
                found.push_back(line);
        return found;
    }

    /// The clipboard lines that came after the first count ones.
    std::vector<std::string> clipboardLinesAfter(const View& view, std::size_t count) const
    {
        const std::vector<std::string> lines = clipboardLines(view);
        // The min keeps the iterator in range if there are fewer lines than count; the result is
        // then empty.
        return std::vector<std::string>(lines.begin() + std::min(count, lines.size()), lines.end());
    }

    /// Leaves and waits until the kit was told to close the view: the view's final clipboard
    /// was asked for before, and from then on its requests are answered with that clipboard.
    void leave(View& view)
    {
        view.editor->leave();
        EXPECT_TRUE(waitKitLog(view.editor.kit, "child-" + view.editor.sid + " disconnect\n"))
            << kitLog(view.editor.kit) << tail();
    }

    /// Waits until the document has no broker here; whether it went.
    bool waitBrokerGone(const View& view) const
    {
        // An unknown tag tells the two states apart: while the broker lives the refusal is "Failed
        // to find this clipboard", and once it is gone the tag is looked up among the saved
        // clipboards and the other refusal comes.
        return daemon_test::waitFor(
            [&]
            {
                return get(path(view, NoSuchTag))
                       == refusal("Empty clipboard item / session tag " + NoSuchTag);
            },
            std::chrono::seconds(20));
    }
};
} // namespace

TEST_F(Clipboard, TheViewsUrlNamesDocumentServerViewAndTag)
{
    startClipboardServer();
    // One local file and one document from a WOPI host, as the address that goes into WOPISrc is
    // built differently for each.
    const std::vector<std::pair<std::string, std::string>> documents = {
        { document("local.odt", "local text"), "local text" },
        { wopiDocument("hosted.odt", writer(), "hosted text"), "hosted text" },
    };
    for (const auto& [docUri, text] : documents)
    {
        View view = openView(docUri);
        ASSERT_EQ(view.key.size(), 16u) << docUri;
        const std::string answer = get(path(view, view.key));
        EXPECT_EQ(answer, clipboardAnswer(withOrigin(kitPage(text), encodedUrl(view))))
            << docUri << '\n'
            << tail();

        // The URL read back from the origin element the server put into the copy.
        const std::smatch origin = [&]
        {
            // A match holds iterators into the searched string. They stay valid after the lambda
            // returns because answer lives until the end of the loop body.
            std::smatch match;
            static const std::regex element("<meta name=\"origin\" content=\"([^\"]*)\"/>\n");
            std::regex_search(answer, match, element);
            return match;
        }();
        // Two entries: the whole match and the one group. Without a match the size is 0.
        ASSERT_EQ(origin.size(), 2u) << answer;
        std::string url;
        Poco::URI::decode(origin[1], url);
        // Fixes the order of the parameters and their form: 8 hex digits for the server, a decimal
        // view id and 16 hex digits for the tag.
        const std::regex form("http://127\\.0\\.0\\.1:" + std::to_string(_port)
                              + "/zorv/clipboard\\?WOPISrc=([^&]+)&ServerId=([0-9a-f]{8})"
                                "&ViewId=([0-9]+)&Tag=([0-9a-f]{16})");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(url, parts, form)) << url;
        std::string wopiSrc;
        // The second decoding, for the layer that path() put on the document's address.
        Poco::URI::decode(parts[1], wopiSrc);
        EXPECT_EQ(wopiSrc, docUri.substr(0, docUri.find('?')));
        EXPECT_EQ(parts[2], view.serverId);
        EXPECT_EQ(parts[3], std::to_string(view.viewId));
        EXPECT_EQ(parts[4], view.key);
        // One GET makes exactly one line for the kit, and the handshake makes none.
        EXPECT_EQ(clipboardLines(view), std::vector<std::string>{ "getclipboard" });
    }
}

TEST_F(Clipboard, GetAsksTheKitForTheFlavourAsked)
{
    startClipboardServer();
    View view = openView(document("flavour.odt", "some words"));
    // Only the exact name MimeType with the exact value text/html is passed on to the kit. Another
    // type, other letters in the value or in the name all give the plain request, without an
    // error.
    const struct
    {
        std::string query;
        std::string kitLine;
    } cases[] = {
        { "", "getclipboard" },
        { "&MimeType=text/html", "getclipboard text/html" },
        { "&MimeType=text/plain", "getclipboard" },
        { "&MimeType=TEXT/HTML", "getclipboard" },
        { "&mimetype=text/html", "getclipboard" },
    };
    for (const auto& c : cases)
    {
        // Counted before the request, so that each row is compared with its own line only.
        const std::size_t before = clipboardLines(view).size();
        // The copy is the same for each row, so this answer can't show which flavour was asked
        // for; the kit's line below does.
        EXPECT_EQ(get(path(view, view.key) + c.query),
                  clipboardAnswer(withOrigin(kitPage("some words"), encodedUrl(view))))
            << c.query << '\n'
            << tail();
        EXPECT_EQ(clipboardLinesAfter(view, before), std::vector<std::string>{ c.kitLine })
            << c.query;
    }
}

TEST_F(Clipboard, PostSetsTheClipboardTheNextGetReturns)
{
    startClipboardServer();
    View view = openView(document("paste.odt", "unchanged"));
    // Holds both kinds of line break, so a copy that came back with changed line ends would be
    // noticed. The generator in it makes the server add an origin.
    const std::string html = "<html><head>\n" + Generator + "\n</head>\n<body>pasted\r\nlines</body></html>";
    // The second row passes its length, 5 + 1 + 1 + 5 = 12, because a plain literal would end at
    // the zero byte; it comes back without an origin, having no generator. In the third row two
    // file parts surround a plain field, and the later file part is the one kept.
    const struct
    {
        const char* name;
        std::string body;
        std::string copy;
    } cases[] = {
        { "html", form({ { "data", html } }), withOrigin(html, encodedUrl(view)) },
        { "no generator meta", form({ { "data", std::string("plain\n\0bytes", 12) } }),
          std::string("plain\n\0bytes", 12) },
        { "the last file part", form({ { "a", std::string("first") }, { "f", std::nullopt },
                                       { "b", std::string("second") } }),
          "second" },
    };
    for (const auto& c : cases)
    {
        const std::size_t before = clipboardLines(view).size();
        EXPECT_EQ(post(path(view, view.key), c.body), sessionAnswer("200 OK")) << c.name << tail();
        EXPECT_EQ(get(path(view, view.key)), clipboardAnswer(c.copy)) << c.name;
        // The order matters: the set reached the kit before the get that read it back.
        EXPECT_EQ(clipboardLinesAfter(view, before),
                  (std::vector<std::string>{ "setclipboard", "getclipboard" }))
            << c.name;
    }
}

TEST_F(Clipboard, PostWithoutDataIsRefusedAndReachesNoKit)
{
    startClipboardServer();
    View view = openView(document("nodata.odt", "kept"));
    // None of the rows holds a file part with bytes in it: there is no body, only a field, a file
    // part of zero length, or fields in another encoding.
    const struct
    {
        const char* name;
        std::string body;
        std::string type;
    } cases[] = {
        { "no body", "", "" },
        { "only a plain field", form({ { "field", std::nullopt } }),
          "multipart/form-data; boundary=" + Boundary },
        { "an empty file part", form({ { "data", std::string() } }),
          "multipart/form-data; boundary=" + Boundary },
        { "url-encoded fields", "data=abc", "application/x-www-form-urlencoded" },
    };
    for (const auto& c : cases)
    {
        const std::size_t before = clipboardLines(view).size();
        // The session's own short answer with no reason in the body, unlike the refusals of a
        // wrong tag or server.
        EXPECT_EQ(post(path(view, view.key), c.body, c.type), sessionAnswer("400 Bad Request"))
            << c.name << tail();
        // The kit takes its lines in order: a set would come before this get.
        EXPECT_EQ(get(path(view, view.key)),
                  clipboardAnswer(withOrigin(kitPage("kept"), encodedUrl(view))))
            << c.name;
        EXPECT_EQ(clipboardLinesAfter(view, before), std::vector<std::string>{ "getclipboard" })
            << c.name;
    }
}

TEST_F(Clipboard, RefusalsSayWhy)
{
    startClipboardServer();
    View view = openView(document("refused.odt"));
    ASSERT_EQ(view.serverId.size(), 8u);
    // Differs from the real id in any case: should the server happen to have the first value, the
    // second is used.
    const std::string otherServer = view.serverId == "0badc0de" ? "0badc0df" : "0badc0de";
    // Given a name but never opened, so no broker exists for it.
    const std::string closed = document("closed.odt");
    // The second row has both a wrong server id and an unknown tag, and the answer names the
    // server: that check comes first. In the last row "Tag=", the final 4 characters of the path,
    // is replaced by "tag=", so even the right key is not found.
    const struct
    {
        const char* name;
        std::string target;
        std::string answer;
    } cases[] = {
        { "another server's id", path(view.docUri, otherServer, view.viewId, view.key),
          refusal("Cluster configuration error: mis-matching serverid " + otherServer + " vs. "
                  + view.serverId) },
        { "another server's id, no broker", path(closed, otherServer, 0, NoSuchTag),
          refusal("Cluster configuration error: mis-matching serverid " + otherServer + " vs. "
                  + view.serverId) },
        { "unknown tag, live broker", path(view, NoSuchTag),
          refusal("Failed to find this clipboard") },
        { "no broker, unknown tag", path(closed, view.serverId, 0, NoSuchTag),
          refusal("Empty clipboard item / session tag " + NoSuchTag) },
        { "the tag's key in other letters", path(view, "").substr(0, path(view, "").size() - 4)
                                                 + "tag=" + view.key,
          refusal("Failed to find this clipboard") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.target), c.answer) << c.name << '\n' << tail();
    EXPECT_TRUE(clipboardLines(view).empty()) << "no refused request reaches the kit";
}

TEST_F(Clipboard, DisableCopyRefusesCopyAndKeepsNothing)
{
    startClipboardServer();
    // DisableCopy comes from the WOPI host's file information, so this needs a hosted document.
    Poco::JSON::Object info = writer();
    info.set("DisableCopy", true);
    View view = openView(wopiDocument("nocopy.odt", info, "secret text"));
    for (const std::string mime : { "", "&MimeType=text/html" })
        EXPECT_EQ(get(path(view, view.key) + mime), sessionAnswer("403 Forbidden")) << mime << tail();
    EXPECT_TRUE(clipboardLines(view).empty()) << "a refused copy asks the kit nothing";

    // Pasting into the document stays allowed.
    EXPECT_EQ(post(path(view, view.key), form({ { "data", std::string("pasted") } })),
              sessionAnswer("200 OK"));
    // Polled, because the answer to the POST does not prove that the line is in the kit's log yet.
    EXPECT_TRUE(daemon_test::waitFor([&]
                                     { return clipboardLines(view)
                                              == std::vector<std::string>{ "setclipboard" }; }))
        << ::testing::PrintToString(clipboardLines(view));

    const std::string key = view.key;
    leave(view);
    // While the broker lives the request would go to it. Only after it has gone does the answer
    // show what was saved.
    ASSERT_TRUE(waitBrokerGone(view)) << tail();
    EXPECT_EQ(get(path(view, key)), refusal("Empty clipboard item / session tag " + key))
        << "nothing of the view's clipboard is kept";
}

TEST_F(Clipboard, ALeftViewsClipboardLastsUntilItExpires)
{
    startClipboardServer();
    View view = openView(document("left.odt", "left behind"));
    const std::string previous = view.key;
    const std::string current = handshake(view);
    ASSERT_NE(previous, current);
    // Built after the second handshake, so its origin names the current key. The older tag gets
    // this same copy and not one with its own key in it.
    const std::string copy = clipboardAnswer(withOrigin(kitPage("left behind"), encodedUrl(view)));

    leave(view);
    // No request was made before, so this single line comes from the view's leaving.
    EXPECT_EQ(clipboardLines(view), std::vector<std::string>{ "getclipboard" })
        << "the view's last clipboard is fetched as it leaves";
    for (const std::string& tag : { current, previous })
        EXPECT_EQ(get(path(view, tag)), copy) << tag << tail();

    // Saved clipboards last two seconds in this server.
    ASSERT_TRUE(waitBrokerGone(view)) << tail();
    // The refusal is the same as for a tag that never existed; an expired clipboard leaves no
    // trace in the answers.
    const std::string gone = refusal("Empty clipboard item / session tag " + current);
    // Asks again until the entry is gone, as the server may drop it some time after the two
    // seconds have passed.
    EXPECT_TRUE(daemon_test::waitFor([&] { return get(path(view, current)) == gone; },
                                     std::chrono::seconds(30)))
        << get(path(view, current));
    // Asked only once, without a wait: both tags lead to one saved clipboard and end together.
    EXPECT_EQ(get(path(view, previous)),
              refusal("Empty clipboard item / session tag " + previous));
}

TEST_F(Clipboard, AKeptClipboardOutlivesItsDocument)
{
    // Starts without the short expiry of the other tests, as the clipboard has to last through the
    // whole wait for the broker.
    startLoadServer(std::string(), false, "trace");
    View view = openView(document("outlive.odt", "still here"));
    const std::string copy = clipboardAnswer(withOrigin(kitPage("still here"), encodedUrl(view)));
    leave(view);
    // From the kit's exit on, the broker ends but may still be listed: every request is
    // answered all the same.
    ASSERT_TRUE(waitKitLog(view.editor.kit, "\nexit\n")) << kitLog(view.editor.kit);
    const std::string gone = refusal("Empty clipboard item / session tag " + NoSuchTag);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round first asks with an unknown tag to learn whether the broker is still listed, then
    // with the real key. The copy must be there in each round, so there is no gap between the live
    // view and the saved clipboard. The loop ends when the unknown tag gets the refusal of a
    // missing broker.
    for (std::string probe; (probe = get(path(view, NoSuchTag))) != gone;)
    {
        // Until then only the live broker's refusal is allowed; a third kind of answer fails the
        // test at once.
        ASSERT_EQ(probe, refusal("Failed to find this clipboard")) << tail();
        ASSERT_EQ(get(path(view, view.key)), copy) << "while the broker ends\n" << tail();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the broker stays";
    }
    EXPECT_EQ(get(path(view, view.key)), copy) << tail();
    EXPECT_EQ(get(path(view, view.key), "PUT"), copy) << "any method reads a kept clipboard";
    // The document and the view id 7 are both wrong here. The server's id is the right one, as a
    // wrong one is refused before the tag is looked up.
    EXPECT_EQ(get(path(document("elsewhere.odt"), view.serverId, 7, view.key)), copy)
        << "the tag alone finds a kept clipboard";
}

TEST_F(Clipboard, ThePreviousKeyLastsOneRotation)
{
    startClipboardServer();
    View view = openView(document("rotate.odt", "turning"));
    const std::string first = view.key;
    const std::string second = handshake(view);
    const auto answer = [&](const std::string& tag) { return get(path(view, tag)); };
    // Has to be built before the third handshake, since encodedUrl() takes whatever key the view
    // has at that moment.
    const std::string copyAtSecond =
        clipboardAnswer(withOrigin(kitPage("turning"), encodedUrl(view)));
    EXPECT_EQ(answer(first), copyAtSecond) << tail();
    EXPECT_EQ(answer(second), copyAtSecond);

    const std::string third = handshake(view);
    // A set drops duplicates, so a size of 3 proves that no key was given twice.
    EXPECT_EQ(std::set<std::string>({ first, second, third }).size(), 3u);
    const std::string copyAtThird =
        clipboardAnswer(withOrigin(kitPage("turning"), encodedUrl(view)));
    // The view answers to its current key and the one before. After the second handshake these are
    // second and first; after the third they are third and second, and first is refused.
    EXPECT_EQ(answer(first), refusal("Failed to find this clipboard"));
    EXPECT_EQ(answer(second), copyAtThird) << "the origin names the current key";
    EXPECT_EQ(answer(third), copyAtThird);
}

TEST_F(Clipboard, KeysStayOutOfTheServerLog)
{
    startClipboardServer();
    View view = openView(document("quiet.odt", "hush"));
    // The unknown tag is searched for as well: a refused request must not put its tag into the log
    // either. The set is complete once the next line adds the key of the second handshake.
    std::set<std::string> tags{ view.key, NoSuchTag };
    tags.insert(handshake(view));
    get(path(view, view.key));
    get(path(view, view.key) + "&MimeType=text/html");
    // These requests are made only for what the server may log about them, so their answers are
    // not looked at. They cover a form with data, an empty one, and tags that are found and not
    // found.
    post(path(view, view.key), form({ { "data", "<p>" + Generator + "</p>" } }));
    post(path(view, view.key), "");
    get(path(view, NoSuchTag));
    get(path(document("other.odt"), view.serverId, 0, NoSuchTag));

    // The search starts at this length, so that text from before the signal can't be taken for the
    // report.
    const std::size_t before = _daemon->stderrText().size();
    // The signal makes the server write a report of its state, one more place where a key could
    // show up. The line about clip sockets proves that the report covered the view.
    _daemon->signal(SIGUSR1);
    ASSERT_TRUE(_daemon->waitForStderr("Converter count: ", before)) << tail();
    EXPECT_NE(_daemon->stderrText().find("clip sockets: ", before), std::string::npos)
        << "the state report holds the view";

    // Leaving saves the clipboard under the view's keys, and the GET after it reads the saved one,
    // so that path is covered too.
    leave(view);
    get(path(view, view.key));

    // Taken after the last request, so the search covers the log of the whole run.
    const std::string err = _daemon->stderrText();
    for (const std::string& tag : tags)
    {
        // The message shows the one log line that holds the tag, from after the line break before
        // it up to the next. It is built only when the check fails, so at is a real position
        // there.
        const std::size_t at = err.find(tag);
        EXPECT_EQ(at, std::string::npos)
            << tag << ": "
            << err.substr(err.rfind('\n', at) + 1, err.find('\n', at) - err.rfind('\n', at));
    }
}
