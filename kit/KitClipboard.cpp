/*
 * Keeps one clipboard per session and answers "getclipboard" with it, or with the whole document
 * as HTML when the session has set none. install() hooks both commands into KitDocument, and get()
 * and set() share the _set map, keyed by session id. The callbacks hold this object's address, so
 * it has to live as long as the document may call them.
 */
#include "KitClipboard.hpp"

#include "KitDocument.hpp"
#include "Log.hpp"

const std::string KitClipboard::GeneratorMeta =
    "<meta name=\"generator\" content=\"sorvane development kit\"/>";

KitClipboard::KitClipboard(KitMessageHandler::Sender sender, const KitDocument& document)
    : _sender(std::move(sender))
    , _document(document)
{
}

void KitClipboard::install(KitDocument& document)
{
    // The flavour a "getclipboard" asks for does not matter: HTML is the only one.
    document.addChildCommand("getclipboard", [this](const std::string& sessionId,
                                                    const StringVector&) { get(sessionId); });
    document.addChildMessageCommand("setclipboard",
                                    [this](const std::string& sessionId, const StringVector&,
                                           const std::string& message) { set(sessionId, message); });
}

// Escapes in a single pass, so the '&' of an entity just written is not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c".
std::string KitClipboard::html(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return "<!DOCTYPE html>\n<html><head>\n"
           "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n"
           + GeneratorMeta + "\n</head><body>" + escaped + "</body></html>\n";
}

void KitClipboard::get(const std::string& sessionId) const
{
    const auto it = _set.find(sessionId);
    // A stored body goes out as it came, without html(). An empty one counts as set and is sent
    // empty, not replaced by the document.
    const std::string body = it != _set.end() ? it->second : html(_document.getBytes());
    if (!_sender("client-" + sessionId + " clipboardcontent: content\n" + body))
        LOG_WRN("Kit: cannot send the clipboard of session [" << sessionId << "].");
}

void KitClipboard::set(const std::string& sessionId, const std::string& message)
{
    const std::size_t newline = message.find('\n');
    if (newline == std::string::npos)
    {
        // Nothing set: the view copies the document again.
        _set.erase(sessionId);
        return;
    }
    // For "setclipboard\nabc" the newline is at 12 and "abc" is stored, 16 - 12 - 1 = 3 bytes.
    // Later newlines belong to the content, and a new body replaces the session's old one.
    _set[sessionId] = message.substr(newline + 1);
    LOG_DBG("Kit: session [" << sessionId << "] set a clipboard of "
                             << message.size() - newline - 1 << " bytes.");
}
