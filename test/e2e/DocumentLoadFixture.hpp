// Documents loaded on the running server with our kit: a local document, or a WOPI document on
// the test WOPI host opened as a browser opens it, and the kit's load line read item by item.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include "../support/WopiHost.hpp"
#include "DocumentOpenFixture.hpp"

namespace document_e2e
{
/// One item of a load line: the name before '=' and the value after it.
using Item = std::pair<std::string, std::string>;

/// The items of a kit's load line after "child-<sid> load".
inline std::vector<Item> loadItems(const std::string& line)
{
    std::vector<Item> items;
    std::size_t start = line.find(" load ");
    if (start == std::string::npos)
        return items;
    start += 6;
    while (start < line.size())
    {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string word = line.substr(start, end - start);
        if (!word.empty())
        {
            const std::size_t equal = word.find('=');
            items.emplace_back(word.substr(0, equal),
                               equal == std::string::npos ? std::string() : word.substr(equal + 1));
        }
        start = end + 1;
    }
    return items;
}

inline std::vector<std::string> itemNames(const std::vector<Item>& items)
{
    std::vector<std::string> names;
    for (const Item& item : items)
        names.push_back(item.first);
    return names;
}

inline std::string itemValue(const std::vector<Item>& items, const std::string& name)
{
    for (const Item& item : items)
        if (item.first == name)
            return item.second;
    return "<absent>";
}

inline std::string uriEncoded(const std::string& text, const std::string& reserved = "")
{
    std::string encoded;
    Poco::URI::encode(text, reserved, encoded);
    return encoded;
}

/// A JSON object with its members in the order of the text.
inline Poco::JSON::Object::Ptr orderedObject(const std::string& text)
{
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    return parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}
} // namespace document_e2e

class DocumentLoadFixture : public DocumentOpenFixture
{
protected:
    /// The server with local documents and the test WOPI host allowed; extra settings follow,
    /// the extra environment entries (kit switches) and extra arguments ("--override=...").
    void startLoadServer(const std::string& extraConfig = std::string(),
                         bool tlsTermination = false, const std::string& logLevel = "information",
                         std::vector<std::pair<std::string, std::string>> env = {},
                         const std::vector<std::string>& extraArgs = {})
    {
        _port = daemon_test::freePort();
        std::filesystem::create_directories(kitDir());
        const std::string config = writeConfig(
            std::string("<ssl><termination>") + (tlsTermination ? "true" : "false")
            + "</termination></ssl>"
              "<storage><ssl><as_scheme>true</as_scheme></ssl><filesystem allow=\"true\"/>"
              "<wopi allow=\"true\">"
              "<host allow=\"true\">127.0.0.1</host><host allow=\"true\">localhost</host>"
              "</wopi></storage>"
              "<logging><level>" + logLevel + "</level></logging>"
            + extraConfig);
        // Spreadsheets edit too, so that a pre-filtered document is locked like any other.
        dir().write("www/discovery.xml",
                    "<wopi-discovery><net-zone><app name=\"writer\">"
                    "<action name=\"edit\" ext=\"odt\"/></app><app name=\"calc\">"
                    "<action name=\"edit\" ext=\"csv\"/><action name=\"edit\" ext=\"ods\"/>"
                    "</app></net-zone></wopi-discovery>\n");
        env.emplace_back("SORVANE_DEVKIT_RECEIVED_DIR", kitDir());
        std::vector<std::string> args{ "--disable-ssl", "--port=" + std::to_string(_port) };
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        _daemon = start(arguments(config, args), env);
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
    }

    /// A configuration-directory file, written before the server starts.
    void confFile(const std::string& name, const std::string& body)
    {
        dir().write("conf.d/" + name, body);
    }

    WopiHost& wopi()
    {
        if (!_wopi)
            _wopi = std::make_unique<WopiHost>();
        return *_wopi;
    }

    /// The host's file with its CheckFileInfo answer; the document URI with the token.
    std::string wopiDocument(const std::string& id, Poco::JSON::Object info,
                             const std::string& content = "wopi bytes",
                             const std::string& query = "access_token=tok-1")
    {
        wopi().setContents(id, content);
        if (!info.has("BaseFileName"))
            info.set("BaseFileName", id);
        if (!info.has("Size"))
            info.set("Size", static_cast<int>(content.size()));
        wopi().setFileInfo(id, info);
        return wopi().fileUri(id) + '?' + query;
    }

    /// A writable user's CheckFileInfo answer.
    static Poco::JSON::Object writer(const std::string& lastModified = "2026-12-01T10:00:00.000Z")
    {
        Poco::JSON::Object info;
        info.set("OwnerId", "ann");
        info.set("UserId", "ann");
        info.set("UserFriendlyName", "Ann Owner");
        info.set("UserCanWrite", true);
        info.set("SupportsLocks", true);
        info.set("LastModifiedTime", lastModified);
        return info;
    }

    /// Opens the document; a WOPI one as a browser does, its WOPISrc also in the query.
    std::unique_ptr<document_e2e::DocumentClient> connect(const std::string& docUri)
    {
        std::string query;
        if (docUri.rfind("http", 0) == 0)
            query = "?WOPISrc="
                    + document_e2e::uriEncoded(docUri.substr(0, docUri.find('?')), ":/?#[]@!$&'()*+,;=");
        return std::make_unique<document_e2e::DocumentClient>(_port, docUri, query);
    }

    /// Connects and waits for the load result; every frame up to it is in received().
    std::unique_ptr<document_e2e::DocumentClient> admitted(const std::string& docUri)
    {
        auto client = connect(docUri);
        EXPECT_EQ(client->status(), 101) << tail();
        EXPECT_FALSE(client->waitText("commandresult: ").empty()) << tail();
        // The kit's view of this client: the one session line not seen before.
        std::string sid;
        int kit = 0;
        if (!waitSessionLine(sid, kit, _seen).empty())
        {
            _seen.insert(sid);
            _views[client.get()] = { sid, kit };
        }
        return client;
    }

    /// The frame of received() that starts with the prefix; empty when none.
    static std::string frame(const document_e2e::DocumentClient& client, const std::string& prefix)
    {
        for (const std::string& text : client.received())
            if (text.rfind(prefix, 0) == 0)
                return text;
        return std::string();
    }

    /// Index of the first frame with the prefix; -1 when none.
    static int frameAt(const document_e2e::DocumentClient& client, const std::string& prefix)
    {
        const auto& frames = client.received();
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

    /// Sends the load command and waits until the kit records the session's load line.
    std::string loadLine(document_e2e::DocumentClient& client, const std::string& command,
                         std::string* sidOut = nullptr, int* kitOut = nullptr)
    {
        const auto view = _views.find(&client);
        if (view == _views.end())
            return std::string();
        const std::string sid = view->second.first;
        const int kit = view->second.second;
        client.send(command);
        const std::string prefix = "child-" + sid + " load ";
        std::string line;
        daemon_test::waitFor(
            [&]
            {
                std::istringstream lines(kitLog(kit));
                std::string text;
                while (std::getline(lines, text))
                    if (text.rfind(prefix, 0) == 0)
                    {
                        line = text;
                        return true;
                    }
                return false;
            });
        if (sidOut)
            *sidOut = sid;
        if (kitOut)
            *kitOut = kit;
        return line;
    }

    /// The lines the kit recorded for the session after its load line.
    std::vector<std::string> kitLinesAfterLoad(int kit, const std::string& sid) const
    {
        std::vector<std::string> found;
        std::istringstream lines(kitLog(kit));
        std::string text;
        bool loaded = false;
        while (std::getline(lines, text))
        {
            if (text.rfind("child-" + sid + " load ", 0) == 0)
                loaded = true;
            else if (loaded && text.rfind("child-" + sid + ' ', 0) == 0)
                found.push_back(text.substr(7 + sid.size()));
        }
        return found;
    }

    std::set<std::string> _seen;
    /// Session id and kit pid of each admitted client.
    std::map<const document_e2e::DocumentClient*, std::pair<std::string, int>> _views;
    std::unique_ptr<WopiHost> _wopi;
};
