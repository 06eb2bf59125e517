// A client's handshake and the commands before and at its load of a local document: the
// answers, the refusals with their texts, the permissions sent at admission and the kit's load
// line item by item.
#include "DocumentLoadFixture.hpp"

using document_e2e::DocumentClient;
using document_e2e::itemNames;
using document_e2e::itemValue;
using document_e2e::loadItems;

namespace
{
// Adds nothing to the base; the type gives these tests a suite name of their own.
class DocumentLoad : public DocumentLoadFixture
{
};

// Used with regex_match, so the whole frame must fit: exactly 16 lowercase hex digits after the
// prefix and nothing behind them.
const std::regex ClipboardKey("clipboardkey: [0-9a-f]{16}");
} // namespace

// admitted() has read up to the load result, and nextText() returns the very next text frame
// without skipping, so the four answers must come in this order with no other text frame between
// them. The second handshake uses waitText(), which reads past the other answers to the new key.
TEST_F(DocumentLoad, HandshakeAnswersInOrderAndRotatesTheClipboardKey)
{
    startLoadServer();
    auto client = admitted(document("hand.odt"));
    client->send("zorvclient 0.1");
    EXPECT_EQ(client->nextText().rfind("zorvserver {", 0), 0u) << tail();
    EXPECT_EQ(client->nextText().rfind("cvkitversion ", 0), 0u);
    EXPECT_EQ(client->nextText().rfind("osinfo ", 0), 0u);
    const std::string first = client->nextText();
    EXPECT_TRUE(std::regex_match(first, ClipboardKey)) << first;

    // A suffix after the version number and further words behind it do not make the handshake
    // fail.
    client->send("zorvclient 0.1-beta 12345 678.9");
    const std::string second = client->waitText("clipboardkey: ");
    EXPECT_TRUE(std::regex_match(second, ClipboardKey)) << second;
    EXPECT_NE(second, first) << "a repeated handshake makes a new key";
}

// The three commands go over one connection, so a refusal must also leave the socket open: after a
// close frame waitText() would return an empty string for the next command.
TEST_F(DocumentLoad, HandshakeRefusesOtherVersions)
{
    startLoadServer();
    auto client = admitted(document("version.odt"));
    for (const char* command : { "zorvclient 0.2", "zorvclient 1.1", "zorvclient" })
    {
        client->send(command);
        EXPECT_EQ(client->waitText("error: "), "error: cmd=zorvclient kind=badprotocolversion")
            << command;
    }
}

TEST_F(DocumentLoad, CommandsBeforeLoadAndLoadRefusals)
{
    startLoadServer();
    const std::string docUri = document("gate.odt");
    auto client = admitted(docUri);
    // While nothing is loaded, an unknown word gets the same nodocloaded answer as a known
    // command, and a line of blanks is reported under the name "empty". The bare "load" is refused
    // for its syntax and must leave the session unloaded, since the real load follows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "ping", "error: cmd=ping kind=nodocloaded" },
        { "save", "error: cmd=save kind=nodocloaded" },
        { "nonsense", "error: cmd=nonsense kind=nodocloaded" },
        { "   ", "error: cmd=empty kind=unknown" },
        { "load", "error: cmd=load kind=syntax" },
    };
    // Each answer is read before the next command goes out, so an error frame cannot be taken for
    // the answer to another command.
    for (const auto& [command, answer] : cases)
    {
        client->send(command);
        EXPECT_EQ(client->waitText("error: "), answer) << command;
    }

    // Waiting for the status frame makes sure the document is loaded before the second load is
    // sent; that one is then refused as a repeat, and the pong shows that the refusal left the
    // first document in place.
    client->send("load url=" + docUri);
    ASSERT_FALSE(client->waitText("status: ").empty()) << tail();
    client->send("load url=" + docUri);
    EXPECT_EQ(client->waitText("error: "), "error: cmd=load kind=docalreadyloaded");
    client->send("ping");
    EXPECT_EQ(client->waitText("pong "), "pong rendercount=0");

    // Needs a session of its own, because the first would answer docalreadyloaded. "%zz" is no
    // valid percent escape, as z is not a hex digit.
    auto badUri = admitted(document("baduri.odt"));
    badUri->send("load url=" + document("baduri.odt") + " password=%zz");
    EXPECT_EQ(badUri->waitText("error: "), "error: cmd=load kind=uriinvalid");
}

TEST_F(DocumentLoad, WritableLocalDocumentGetsFileModeAndLastModTime)
{
    startLoadServer();
    auto client = admitted(document("edit.odt"));
    // frame() looks through the frames already read and does not wait. What is checked here must
    // therefore have come before the load result at which admitted() stopped, and the empty
    // results below mean that no such frame came by then.
    EXPECT_EQ(frame(*client, "filemode:"), "filemode:{\"readOnly\": false, \"editComment\": false}")
        << tail();
    EXPECT_EQ(frame(*client, "perm: "), "") << "an editable local document sends no perm:";
    EXPECT_EQ(frame(*client, "wopi: "), "") << "no WOPI information for a local document";
    EXPECT_TRUE(std::regex_match(frame(*client, "lastmodtime: "),
                                 std::regex("lastmodtime: \\d{4}-\\d\\d-\\d\\dT\\S+")))
        << frame(*client, "lastmodtime: ");
    // frameAt() gives -1 for a missing frame, which would count as "earlier"; the text checks
    // above are what prove that both frames came.
    EXPECT_LT(frameAt(*client, "filemode:"), frameAt(*client, "lastmodtime: "));
    EXPECT_EQ(frame(*client, "commandresult: "),
              "commandresult: { \"command\": \"load\", \"success\": true, \"result\": \"\", "
              "\"errorMsg\": \"\"}");
}

TEST_F(DocumentLoad, LocalReadOnlyByExtensionAndByPermission)
{
    startLoadServer();
    auto byExtension = admitted(document("view.pdf"));
    EXPECT_EQ(frame(*byExtension, "perm: "), "perm: readonly") << tail();
    EXPECT_EQ(frame(*byExtension, "filemode:"),
              "filemode:{\"readOnly\": true, \"editComment\": false}");
    EXPECT_LT(frameAt(*byExtension, "perm: "), frameAt(*byExtension, "filemode:"));

    // documentPath() percent-encodes the "?", so the permission travels inside the document URI
    // and not as the query of the WebSocket request. The load command must repeat the same URI.
    const std::string docUri = document("asked.odt") + "?permission=readonly";
    auto byPermission = admitted(docUri);
    EXPECT_EQ(frame(*byPermission, "filemode:"),
              "filemode:{\"readOnly\": true, \"editComment\": false}")
        << tail();
    // The permission must reach the kit as well as the browser: the load line carries it as
    // readonly=1.
    const auto items = loadItems(loadLine(*byPermission, "load url=" + docUri));
    EXPECT_EQ(itemValue(items, "readonly"), "1");
}

TEST_F(DocumentLoad, LocalLoadLineItemsInOrder)
{
    // Printing is left unset here, and the checks below expect it to come out as off, both in the
    // load line and in the watermark frame.
    startLoadServer("<watermark><editing>true</editing><text>Draft ${name}</text>"
                    "<opacity>0.3</opacity><font>Serif</font><angle>30</angle></watermark>");
    const std::string docUri = document("line.odt");
    auto client = admitted(docUri);
    std::string sid;
    int kit = 0;
    const std::string line
        = loadLine(*client,
                   "load url=" + docUri
                       + " lang=de-DE deviceFormFactor=desktop clientAddr=192.0.2.1"
                         " timezone=Europe/Berlin timezoneOffset=-60",
                   &sid, &kit);
    ASSERT_FALSE(line.empty()) << kitLogs().size() << tail();
    const auto items = loadItems(line);
    // Compares the whole list, so an extra, missing or moved item fails. The watermark items stand
    // between deviceFormFactor and clientAddr although the command names those two next to each
    // other.
    EXPECT_EQ(itemNames(items),
              (std::vector<std::string>{ "url", "jail", "xjail", "authorid", "xauthorid", "author",
                                         "xauthor", "readonly", "lang", "deviceFormFactor",
                                         "watermarkWhenEditing", "watermarkWhenPrinting",
                                         "watermarkText", "watermarkOpacity", "watermarkFont",
                                         "clientAddr", "timezone", "timezoneOffset" }))
        << line;
    EXPECT_EQ(itemValue(items, "url"), docUri);
    EXPECT_EQ(itemValue(items, "jail").rfind("file:///tmp/user/docs/", 0), 0u) << line;
    EXPECT_NE(itemValue(items, "jail").find("line.odt"), std::string::npos) << line;
    EXPECT_EQ(itemValue(items, "readonly"), "0");
    EXPECT_EQ(itemValue(items, "lang"), "de-DE");
    EXPECT_EQ(itemValue(items, "watermarkWhenEditing"), "1");
    EXPECT_EQ(itemValue(items, "watermarkWhenPrinting"), "0");
    // The kit gets the text with its placeholder unreplaced. It has to be percent-encoded, because
    // loadItems() splits at spaces and a raw "Draft ${name}" would end the value at "Draft".
    EXPECT_EQ(itemValue(items, "watermarkText"), document_e2e::uriEncoded("Draft ${name}"));
    EXPECT_EQ(itemValue(items, "watermarkOpacity"), "0.3");
    // The font item is a percent-encoded JSON object holding family name and angle together, so it
    // is decoded before it is parsed.
    std::string font;
    Poco::URI::decode(itemValue(items, "watermarkFont"), font);
    const auto fontObject = document_e2e::orderedObject(font);
    EXPECT_EQ(fontObject->getValue<std::string>("familyname"), "Serif") << font;
    EXPECT_EQ(fontObject->getValue<int>("angle"), 30) << font;
    EXPECT_EQ(itemValue(items, "clientAddr"), "192.0.2.1");
    EXPECT_EQ(itemValue(items, "timezoneOffset"), "-60");

    // loadLine() polls the kit's log and reads nothing from the socket, so this frame is still
    // waiting to be read.
    const std::string watermark = client->waitText("watermark: ");
    ASSERT_FALSE(watermark.empty()) << tail();
    // "watermark: " is 11 characters long; the rest of the frame is the JSON object.
    const auto object = document_e2e::orderedObject(watermark.substr(11));
    EXPECT_TRUE(object->getValue<bool>("editing"));
    EXPECT_FALSE(object->getValue<bool>("printing"));
    EXPECT_DOUBLE_EQ(object->getValue<double>("opacity"), 0.3);
    EXPECT_EQ(object->getValue<std::string>("familyname"), "Serif");
    EXPECT_EQ(object->getValue<std::string>("text").rfind("Draft ", 0), 0u) << watermark;
}

TEST_F(DocumentLoad, BareLoadLineCarriesTheAlwaysItems)
{
    startLoadServer();
    const std::string docUri = document("bare.odt");
    auto client = admitted(docUri);
    const auto items = loadItems(loadLine(*client, "load url=" + docUri));
    const auto names = itemNames(items);
    // Stops the test when no load line was found, since begin() + 3 and back() below need that
    // many names.
    ASSERT_GE(names.size(), 3u) << tail();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string>{ "url", "jail", "xjail" }));
    EXPECT_EQ(names.back(), "timezoneOffset");
    EXPECT_EQ(itemValue(items, "timezoneOffset"), "0");
    EXPECT_EQ(itemValue(items, "readonly"), "0");
    // itemValue() returns "<absent>" for a missing item and an empty string for one sent without a
    // value, so an empty "lang=" would fail here too.
    for (const char* absent : { "lang", "password", "watermarkText", "options", "template" })
        EXPECT_EQ(itemValue(items, absent), "<absent>") << absent;
}

TEST_F(DocumentLoad, OptionsStayOneJsonTokenAndCannotAddItems)
{
    startLoadServer();
    const std::string docUri = document("options.odt");
    auto client = admitted(docUri);
    // The session id and kit pid that admitted() recorded; at() throws when the kit's session line
    // was not found.
    const auto view = _views.at(client.get());
    for (const char* trailer : { " template=evil", " url=file:///etc/passwd", " password=x" })
    {
        // The options value runs to the end of the command, spaces included. A further item behind
        // the JSON must make the whole load fail and not be passed on to the kit as an item of its
        // own.
        client->send("load url=" + docUri + " options={\"rendering\":{\"a b\":\"c d\"}}"
                     + trailer);
        EXPECT_EQ(client->waitText("error: "), "error: cmd=load kind=syntax") << trailer;
    }
    client->send("ping");
    EXPECT_EQ(client->waitText("error: "), "error: cmd=ping kind=nodocloaded") << "nothing loaded";
    EXPECT_EQ(kitLog(view.second).find("child-" + view.first + " load "), std::string::npos)
        << kitLog(view.second);

    auto other = admitted(document("options2.odt"));
    const std::string good
        = loadLine(*other, "load url=" + document("options2.odt") + " options={\"a\":\"b c\"}");
    // The value must reach the kit without a raw space. Otherwise loadItems() would cut {"a":"b
    // c"} into an options item ending at "b" and a second item named c"}, and both the parse and
    // the check of the last name would fail.
    const auto goodItems = loadItems(good);
    ASSERT_NE(itemValue(goodItems, "options"), "<absent>") << good;
    const auto options = document_e2e::orderedObject(itemValue(goodItems, "options"));
    EXPECT_EQ(options->getValue<std::string>("a"), "b c") << good;
    EXPECT_EQ(itemNames(goodItems).back(), "options") << good;
}

TEST_F(DocumentLoad, PasswordsStayOutOfTheServerLog)
{
    // Trace level makes the server log in the most detail, which gives the password the most
    // places to turn up.
    startLoadServer(std::string(), false, "trace");
    const std::string docUri = document("secret.odt");
    auto client = admitted(docUri);
    const auto items
        = loadItems(loadLine(*client, "loadwithpassword password=pw-s3cret url=" + docUri));
    EXPECT_EQ(itemValue(items, "password"), "pw-s3cret");
    // An unknown command with a password must not be logged in clear either. The ping behind it
    // delays reading the log until the server has answered a later command.
    client->send("nonsense password=pw-s3cret");
    client->send("ping");
    ASSERT_FALSE(client->waitText("pong ").empty());
    const std::string err = _daemon->stderrText();
    const std::size_t at = err.find("pw-s3cret");
    // The message shows the log line holding the password. If that is the first line, rfind()
    // gives npos, and npos + 1 wraps to 0, the start of the log.
    EXPECT_EQ(at, std::string::npos)
        << err.substr(err.rfind('\n', at) + 1, err.find('\n', at) - err.rfind('\n', at));
}

TEST_F(DocumentLoad, LocalDocumentsOpenOnlyBelowTheConfiguredRoots)
{
    const std::string docs = dir().path() + "/docs";
    const std::string inside = document("inside.odt", "below the root");
    // "docs-other" begins with the same letters as the root "docs", so a comparison of names that
    // ignores the path separator would let it in.
    dir().write("docs-other/beside.odt", "a root's name is no prefix");
    const std::string secret = dir().write("outside/secret.odt", "beside the root");
    dir().write("outside/other.odt", "beside the root too");
    std::filesystem::create_symlink(secret, docs + "/link.odt");
    startLoadServer(std::string(), false, "information", {},
                    { "--override=storage.filesystem.root[0]=" + docs + '/' });
    EXPECT_EQ(std::string::npos, _daemon->stderrText().find("no storage.filesystem.root is set"));

    auto client = admitted(inside);
    EXPECT_EQ(frame(*client, "commandresult: "),
              "commandresult: { \"command\": \"load\", \"success\": true, \"result\": \"\", "
              "\"errorMsg\": \"\"}")
        << tail();

    // Besides plain outside paths, these leave the root by "..", by an encoded "..", by a symbolic
    // link and by a similar name. documentPath() encodes the "%" too, so %2e%2e goes out as
    // %252e%252e and is still escaped after the request path is decoded once.
    for (const std::string& uri :
         { std::string("file:///etc/shadow"), std::string("file:///proc/self/environ"),
           "file://" + docs + "/../outside/secret.odt", "file://" + docs + "/%2e%2e/outside/other.odt",
           "file://" + docs + "/link.odt", "file://" + dir().path() + "/docs-other/beside.odt" })
    {
        auto refused = connect(uri);
        // The upgrade succeeds even for a refused path; the refusal comes as frames, first the
        // error and then a failed load result. waitText() drops what it skips, so the reverse
        // order would fail.
        ASSERT_EQ(refused->status(), 101) << uri;
        EXPECT_EQ(refused->waitText("error: "), "error: cmd=storage kind=loadfailed")
            << uri << '\n'
            << tail();
        const std::string result = refused->waitText("commandresult: ");
        EXPECT_NE(result.find("\"success\": false"), std::string::npos) << result;
    }
    EXPECT_EQ(daemon_test::slurp(secret), "beside the root");

    // Without a root, the start-up says what local storage then opens.
    client.reset();
    // Run by hand between two servers in one test; GoogleTest calls it again at the end, so
    // TearDown() has to bear repeated calls.
    TearDown();
    startLoadServer();
    EXPECT_NE(std::string::npos,
              _daemon->stderrText().find("Local storage is on and no storage.filesystem.root is "
                                         "set: every file the server can read may be opened"));

    // With local storage off, a refused load names the setting that turns it on.
    TearDown();
    // The argument has to win over the configuration file, where startLoadServer() writes
    // allow="true" for the same element.
    startLoadServer(std::string(), false, "information", {},
                    { "--override=storage.filesystem[@allow]=false" });
    auto off = connect(inside);
    ASSERT_EQ(off->status(), 101);
    // The client sees the same error as for a path outside the roots, so the server's log is where
    // the cause can be told apart.
    EXPECT_EQ(off->waitText("error: "), "error: cmd=storage kind=loadfailed") << tail();
    EXPECT_TRUE(_daemon->waitForStderr("--override=storage.filesystem[@allow]=true")) << tail();
}
