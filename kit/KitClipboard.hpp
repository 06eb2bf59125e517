// A view's clipboard in the kit: "getclipboard" answers "clipboardcontent:" with an HTML
// page (with a generator meta) that holds the document's text, or the data of the view's last
// "setclipboard" as it came.
#pragma once

#include <map>
#include <string>

#include "KitMessageHandler.hpp"

class KitDocument;

// Thread: the kit's single thread.
class KitClipboard
{
public:
    /// The generator meta of the kit's copied HTML, as the server looks for it.
    static const std::string GeneratorMeta;

    KitClipboard(KitMessageHandler::Sender sender, const KitDocument& document);

    /// Adds "getclipboard" and "setclipboard" to the document's view commands.
    void install(KitDocument& document);

    /// The HTML page of a copy of the text, its markup characters escaped (pure, for tests).
    static std::string html(const std::string& text);

private:
    void get(const std::string& sessionId) const;
    /// message: "setclipboard", a line feed, then the data.
    void set(const std::string& sessionId, const std::string& message);

    KitMessageHandler::Sender _sender;
    const KitDocument& _document;
    /// The data each view set, by session id.
    std::map<std::string, std::string> _set;
};
