// Documents edited and saved on the running server with our kit: an editor is a client whose
// view has loaded; typing goes to the kit, which appends it to the document's bytes, and the
// checks read the stored bytes, the client's messages and the kit's record of its lines.
#pragma once

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DocumentLoadFixture.hpp"

namespace document_e2e
{
/// The save argument object with both flags true, as the kit gets it.
const std::string SaveBothFlags = "{\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true},"
                                  "\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}}";
const std::string SavedResult =
    "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":true}";
const std::string UnmodifiedResult =
    "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":false,"
    "\"result\":{\"type\":\"string\",\"value\":\"unmodified\"}}";
const std::string ModifiedFalse = "statechanged: .uno:ModifiedStatus=false";

/// How many frames of the client start with the prefix.
inline std::size_t countFrames(const DocumentClient& client, const std::string& prefix)
{
    const auto& frames = client.received();
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(),
                                                  [&](const std::string& text)
                                                  { return text.rfind(prefix, 0) == 0; }));
}

/// Reads until the client holds count frames with the prefix; false when they did not come.
inline bool waitFrames(DocumentClient& client, const std::string& prefix, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const Clock::time_point deadline = Clock::now() + limit;
    while (countFrames(client, prefix) < count && Clock::now() < deadline)
    {
        if (client.nextText(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now()))
                .empty()
            && client.waitClose(std::chrono::milliseconds(0)) >= 0)
            break;
    }
    return countFrames(client, prefix) >= count;
}

/// Reads until a frame at index or later starts with the prefix; false when none came.
inline bool waitFrameFrom(DocumentClient& client, const std::string& prefix, std::size_t index,
                          std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto found = [&]
    {
        const auto& frames = client.received();
        for (std::size_t i = index; i < frames.size(); ++i)
            if (frames[i].rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    const Clock::time_point deadline = Clock::now() + limit;
    while (!found() && Clock::now() < deadline)
    {
        if (client.nextText(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now()))
                .empty()
            && client.waitClose(std::chrono::milliseconds(0)) >= 0)
            break;
    }
    return found();
}

/// The frames of the client from index on.
inline std::vector<std::string> framesFrom(const DocumentClient& client, std::size_t index)
{
    const auto& frames = client.received();
    return std::vector<std::string>(frames.begin() + std::min(index, frames.size()), frames.end());
}

inline bool contains(const std::vector<std::string>& frames, const std::string& prefix)
{
    return std::any_of(frames.begin(), frames.end(),
                       [&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
}
} // namespace document_e2e

class DocumentSaveFixture : public DocumentLoadFixture
{
protected:
    using Env = std::vector<std::pair<std::string, std::string>>;

    /// A client whose view has loaded, with its session id and its kit's pid.
    struct Editor
    {
        std::unique_ptr<document_e2e::DocumentClient> client;
        std::string sid;
        int kit = 0;

        document_e2e::DocumentClient* operator->() const { return client.get(); }
    };

    void startSaveServer(const std::string& extraConfig = std::string(), Env env = {},
                         const std::vector<std::string>& extraArgs = {})
    {
        startLoadServer(extraConfig, false, "information", std::move(env), extraArgs);
    }

    void TearDown() override
    {
        if (_terminated)
            _daemon.reset();
        else
            DocumentLoadFixture::TearDown();
        _terminated = false;
    }

    /// Stops the server and waits for its end; its exit code, or -1. The server's record and
    /// the test WOPI host stay until the tear-down.
    int terminate()
    {
        _daemon->signal(SIGTERM);
        const int code = _daemon->waitExit(std::chrono::seconds(60));
        _terminated = true;
        return code;
    }

    /// Ends the server as the test's tear-down does, so that a test can start another.
    void stopServer()
    {
        TearDown();
        // Every process the test started goes with the server, the WOPI host too.
        _wopi.reset();
        // Session ids start again with the next server: the old records would be read as its.
        std::filesystem::remove_all(kitDir());
        _seen.clear();
        _views.clear();
    }

    /// Connects, loads and waits for the view's "status:".
    Editor openEditor(const std::string& docUri)
    {
        Editor editor;
        editor.client = admitted(docUri);
        loadLine(*editor.client, "load url=" + docUri, &editor.sid, &editor.kit);
        EXPECT_FALSE(editor->waitText("status: ").empty()) << tail();
        return editor;
    }

    /// Sends an edit and waits until the kit's invalidation of it came back.
    static void edit(Editor& editor, const std::string& command)
    {
        const std::size_t before = document_e2e::countFrames(*editor.client, "invalidatetiles:");
        editor->send(command);
        EXPECT_TRUE(document_e2e::waitFrames(*editor.client, "invalidatetiles:", before + 1))
            << command;
    }

    static void type(Editor& editor, const std::string& text)
    {
        edit(editor, "textinput id=0 text=" + document_e2e::uriEncoded(text, "&=+#;/?:@%"));
    }

    /// Waits until the client was told that the document is modified.
    static bool waitModified(Editor& editor)
    {
        return document_e2e::waitFrames(*editor.client, "statechanged: .uno:ModifiedStatus=true",
                                        1);
    }

    /// Sends the save command; the kit's save result as the client got it (empty when none
    /// came).
    static std::string save(Editor& editor,
                            const std::string& command = "save dontTerminateEdit=1 "
                                                         "dontSaveIfUnmodified=1")
    {
        const std::size_t before = document_e2e::countFrames(*editor.client, "unocommandresult:");
        editor->send(command);
        if (!document_e2e::waitFrames(*editor.client, "unocommandresult:", before + 1))
            return std::string();
        for (std::size_t i = editor->received().size(); i-- > 0;)
            if (editor->received()[i].rfind("unocommandresult:", 0) == 0)
                return editor->received()[i];
        return std::string();
    }

    /// The client's frames up to its answer to a ping sent now: every message the broker
    /// queued for it before handling the ping is among them.
    static const std::vector<std::string>& settled(Editor& editor)
    {
        const std::size_t before = document_e2e::countFrames(*editor.client, "pong ");
        editor->send("ping");
        EXPECT_TRUE(document_e2e::waitFrames(*editor.client, "pong ", before + 1));
        return editor->received();
    }

    /// The kit's save lines for the session, without the "child-<sid> " prefix.
    std::vector<std::string> kitSaveLines(const Editor& editor) const
    {
        std::vector<std::string> saves;
        for (const std::string& line : kitLinesAfterLoad(editor.kit, editor.sid))
            if (line.rfind("uno .uno:Save", 0) == 0)
                saves.push_back(line);
        return saves;
    }

    /// The kit's lines recorded after the first line that starts with the text.
    std::vector<std::string> kitLinesAfter(int kit, const std::string& start) const
    {
        std::vector<std::string> found;
        std::istringstream lines(kitLog(kit));
        std::string text;
        bool seen = false;
        while (std::getline(lines, text))
        {
            if (seen)
                found.push_back(text);
            else if (text.rfind(start, 0) == 0)
                seen = true;
        }
        return found;
    }

    /// Waits until the file holds the bytes; what it holds.
    static std::string waitStored(const std::string& path, const std::string& bytes)
    {
        daemon_test::waitFor([&] { return daemon_test::slurp(path) == bytes; },
                             std::chrono::seconds(20));
        return daemon_test::slurp(path);
    }

    /// Waits until the host's file holds the bytes; what it holds.
    std::string waitHostContents(const std::string& id, const std::string& bytes)
    {
        daemon_test::waitFor([&] { return wopi().contents(id).value_or("") == bytes; },
                             std::chrono::seconds(20));
        return wopi().contents(id).value_or("<no file>");
    }

    /// The path of a local document written by document().
    std::string localPath(const std::string& name) const { return dir().path() + "/docs/" + name; }

    bool _terminated = false;

    /// The value of a header of the host's record, or "<absent>".
    static std::string headerOf(const Poco::JSON::Object::Ptr& record, const std::string& name)
    {
        return WopiHost::header(record, name).value_or("<absent>");
    }
};
