// The largest messages a client may send reach our kit over its link: a clipboard set and a
// command above what one frame of the link took before leave the kit running, and another
// editor's unsaved text is stored by its save.
#include "DocumentSaveFixture.hpp"
#include "HttpExchange.hpp"

#include <functional>

using document_e2e::uriEncoded;

namespace
{
/// Above the kit link's old bound of 64 MiB.
constexpr std::size_t BigSize = std::size_t(65) * 1024 * 1024;

// Builds the clipboard address from what an editor's own connection was told, posts a large form
// to it, and looks for a lost document in the frames an editor has received.
class DocumentBigMessage : public DocumentSaveFixture
{
protected:
    /// The clipboard path of the view, from its handshake's server id and key.
    std::string clipboardPath(Editor& editor, const std::string& docUri)
    {
        std::string status;
        for (const std::string& text : editor->received())
            if (text.rfind("status: ", 0) == 0)
                status = text;
        // 8 is the length of " viewid=", and atoi stops at the first character after the number.
        // The loop above keeps the last status frame; without a view id the result is -1.
        const std::size_t at = status.find(" viewid=");
        const int viewId = at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
        // Taken before the handshake is sent again, so that the frames read below are those that
        // came after it and not the ones from opening the document.
        const std::size_t before = editor->received().size();
        editor->send("zorvclient 0.1");
        EXPECT_TRUE(document_e2e::waitFrameFrom(*editor.client, "clipboardkey: ", before));
        std::string serverId;
        std::string key;
        for (const std::string& text : document_e2e::framesFrom(*editor.client, before))
        {
            // 11 and 14 are the lengths of the two prefixes. The wait above is for the key alone,
            // so the server id is found only if its frame has arrived by then.
            if (text.rfind("zorvserver ", 0) == 0)
                serverId = document_e2e::orderedObject(text.substr(11))->getValue<std::string>("Id");
            else if (text.rfind("clipboardkey: ", 0) == 0)
                key = text.substr(14);
        }
        // The document address is cut at its query before it is encoded; one without a '?' is used
        // whole.
        return "/zorv/clipboard?WOPISrc="
               + uriEncoded(docUri.substr(0, docUri.find('?')), ",/?:@&=+$#")
               + "&ServerId=" + serverId + "&ViewId=" + std::to_string(viewId) + "&Tag=" + key;
    }

    std::string postClipboard(const std::string& target, const std::string& data) const
    {
        const std::string boundary = "big-7c1d";
        // Content-Length is taken from this finished string, so the closing boundary and its line
        // break have to be part of it.
        const std::string body = "--" + boundary
                                 + "\r\nContent-Disposition: form-data; name=\"data\"; "
                                   "filename=\"clip.html\"\r\nContent-Type: "
                                   "application/octet-stream\r\n\r\n"
                                 + data + "\r\n--" + boundary + "--\r\n";
        const std::string request
            = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(_port)
              + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
              + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = routing_e2e::exchange(_port, request);
        return answer.substr(0, answer.find("\r\n"));
    }

    static bool disconnected(Editor& editor)
    {
        // Looks through everything received since the editor was opened, so a disconnection in an
        // earlier case is still seen later.
        for (const std::string& text : editor->received())
            if (text.find("docisdisconnected") != std::string::npos)
                return true;
        return false;
    }
};
} // namespace

TEST_F(DocumentBigMessage, BigMemoryMessagesBeyondOneLinkFrameLeaveTheKitAndOthersEdits)
{
    startSaveServer();
    const std::string docUri = document("big.odt", "start ");
    Editor sender = openEditor(docUri);
    Editor other = openEditor(docUri);
    // Both editors have to share one kit: only then would losing it to the sender's message also
    // cost the other editor's unsaved text.
    ASSERT_EQ(sender.kit, other.kit);
    const std::string clipboard = clipboardPath(sender, docUri);

    const struct
    {
        const char* name;
        std::function<void()> send;
        /// What the message adds to the document.
        std::string adds;
    } cases[] = {
        { "clipboard set",
          [&] { EXPECT_EQ(postClipboard(clipboard, std::string(BigSize, 'c')), "HTTP/1.1 200 OK"); },
          "" },
        { "command", [&] { sender->send("uno .uno:Bold " + std::string(BigSize, 'u')); },
          "[.uno:Bold]" },
    };
    // The text the document should hold after "start ", in order. By the end it is "[clipboard
    // set].[command][.uno:Bold]." with nothing saved in between.
    std::string typed;
    for (const auto& c : cases)
    {
        const std::string words = std::string("[") + c.name + "]";
        type(other, words);
        // Comes before the count is taken, so that redraws caused by the other editor's typing are
        // not mistaken for answers to the big message.
        settled(sender);
        const std::size_t before = document_e2e::countFrames(*sender.client, "invalidatetiles:");
        c.send();
        // The kit takes the sender's lines in order: its next edit is answered after the big one.
        sender->send("textinput id=0 text=.");
        // The full stop brings one invalidation, and a message that adds text brings another: one
        // more frame for the clipboard set, two for the command.
        EXPECT_TRUE(document_e2e::waitFrames(*sender.client, "invalidatetiles:",
                                             before + (c.adds.empty() ? 1 : 2),
                                             std::chrono::seconds(60)))
            << c.name << tail();
        typed += words + c.adds + '.';
        EXPECT_FALSE(disconnected(sender)) << c.name << tail();
        EXPECT_FALSE(disconnected(other)) << c.name << tail();
    }

    // The editor that did not send the big messages saves, which shows that its typing outlived
    // both of them in the kit.
    EXPECT_EQ(save(other), "unocommandresult: {\"commandName\":\".uno:Save\",\"success\":true}")
        << tail();
    const std::string stored = waitStored(localPath("big.odt"), "start " + typed);
    // 6 is the length of "start ". Only the beginning is compared, so the stored file may go on
    // after the typed text.
    EXPECT_EQ(stored.substr(0, 6 + typed.size()), "start " + typed);
    EXPECT_FALSE(disconnected(other)) << tail();
}
