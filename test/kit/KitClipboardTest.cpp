// The development kit's clipboard: what "getclipboard" answers before and after a
// "setclipboard", byte for byte, for each view on its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../support/TempDir.hpp"
#include "KitClipboard.hpp"
#include "KitDocument.hpp"
#include "KitMessageHandler.hpp"

namespace
{
// A path as seen inside the jail. The fixture's temporary directory stands for the jail's root, so
// SetUp writes the same path below it.
const std::string Jailed = "file:///tmp/user/docs/J/report.odt";

class KitClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _jail.write("tmp/user/docs/J/report.odt", "a <b> & \"c\"");
        // The document and the clipboard answer through this one function, so _sent holds the
        // replies of both in order.
        const KitMessageHandler::Sender sender = [this](const std::string& text)
        {
            _sent.push_back(text);
            return true;
        };
        _handler = std::make_unique<KitMessageHandler>(sender);
        _document = std::make_unique<KitDocument>(_jail.path(), sender);
        _document->install(*_handler);
        // The clipboard is given the document and is declared after it, so it is destroyed first.
        _clipboard = std::make_unique<KitClipboard>(sender, *_document);
        _clipboard->install(*_document);
    }

    // Both steps are needed for a view: the session line alone creates none, as
    // AViewNotLoadedGetsNothing relies on.
    void open(const std::string& sid)
    {
        send("session " + sid + " file:%2F%2F%2Fsrv%2Freport.odt 00f");
        send("child-" + sid + " load url=file%3A%2F%2F%2Fsrv%2Freport.odt jail=" + Jailed);
    }

    void send(const std::string& line) { _handler->handle(line); }

    /// What the kit answers the view's "getclipboard" (with the suffix); empty when nothing.
    std::string get(const std::string& sid, const std::string& suffix = std::string())
    {
        // Drops earlier replies, such as those to the load. Answers must come within send(), as
        // nothing waits for them; any number other than one gives an empty string.
        _sent.clear();
        send("child-" + sid + " getclipboard" + suffix);
        return _sent.size() == 1 ? _sent.front() : std::string();
    }

    static std::string content(const std::string& sid, const std::string& body)
    {
        return "client-" + sid + " clipboardcontent: content\n" + body;
    }

    TempDir _jail;
    std::vector<std::string> _sent;
    std::unique_ptr<KitMessageHandler> _handler;
    std::unique_ptr<KitDocument> _document;
    std::unique_ptr<KitClipboard> _clipboard;
};
} // namespace

TEST_F(KitClipboardTest, ACopyIsTheDocumentAsHtmlWithTheGeneratorMeta)
{
    open("001");
    const std::string page = KitClipboard::html("a <b> & \"c\"");
    EXPECT_NE(page.find("<body>a &lt;b&gt; &amp; &quot;c&quot;</body>"), std::string::npos) << page;
    EXPECT_NE(page.find(KitClipboard::GeneratorMeta), std::string::npos) << page;
    // Checks the order of the two tags too, not just that they are there.
    EXPECT_LT(page.find("<meta http-equiv=\"content-type\" content=\"text/html;"),
              page.find(KitClipboard::GeneratorMeta))
        << page;
    EXPECT_EQ(get("001"), content("001", page));
    EXPECT_EQ(get("001", " text/html"), content("001", page));

    // %3C is "<": the typed text is decoded, added at the end, and escaped again only in the page.
    send("child-001 textinput id=0 text=%3Cmore");
    EXPECT_EQ(get("001"), content("001", KitClipboard::html("a <b> & \"c\"<more")))
        << "a copy follows the edits";
}

TEST_F(KitClipboardTest, SetDataComesBackAsItWasSent)
{
    const struct
    {
        const char* name;
        // A std::string and not a char pointer, because the binary case has a null as its second
        // of four bytes.
        std::string data;
    } cases[] = {
        { "plain", "pasted" },
        { "several lines", "line one\nline two\r\n\n" },
        { "markup kept", "<html><b>&amp;</b></html>" },
        { "binary", std::string("a\0b\xff", 4) },
        { "empty", "" },
    };
    open("001");
    for (const auto& c : cases)
    {
        // The first newline ends the command and everything behind it is data. The empty case
        // therefore sets an empty clipboard, unlike the command without a newline below.
        send("child-001 setclipboard\n" + c.data);
        EXPECT_EQ(get("001"), content("001", c.data)) << c.name;
    }
    send("child-001 setclipboard");
    EXPECT_EQ(get("001"), content("001", KitClipboard::html("a <b> & \"c\"")))
        << "a set without data copies the document again";
}

TEST_F(KitClipboardTest, EachViewKeepsItsOwnClipboard)
{
    open("001");
    open("002");
    send("child-001 setclipboard\nfor one");
    // Both views show the same document, so a clipboard kept per document would fail one of these
    // two checks.
    EXPECT_EQ(get("001"), content("001", "for one"));
    EXPECT_EQ(get("002"), content("002", KitClipboard::html("a <b> & \"c\"")));
}

TEST_F(KitClipboardTest, AViewNotLoadedGetsNothing)
{
    send("session 003 file:%2F%2F%2Fsrv%2Freport.odt 00f");
    // Data set before the load must not be answered, nor cause an error message.
    send("child-003 setclipboard\nearly");
    EXPECT_EQ(get("003"), "");
    EXPECT_EQ(get("004"), "") << "a session without a view";
}
