/*
 * Produces the discovery document in two stages. rewrite parses the XML, points its actions and
 * icons at a placeholder for the server, collects file extensions and adds the proof key;
 * fillServerUri then puts a real address, such as the one serverUrl picks, in place of the
 * placeholder. One rewritten document can thus be filled for different addresses.
 */
#include "Discovery.hpp"

#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>

#include "ServerURL.hpp"

namespace Discovery
{
std::string rewrite(const std::string& xml, const std::string& versionHash,
                    const std::string& pageName, std::unordered_set<std::string>& editExtensions,
                    std::unordered_set<std::string>& viewCommentExtensions,
                    const Attributes& proofKey)
{
    const std::string clientBase
        = std::string(ServerUriPlaceholder) + "/vistrel/" + versionHash + '/';
    // With the hash "abc" and the page "p.html", this is the placeholder followed by
    // "/vistrel/abc/p.html?", ready for query parameters.
    const std::string editorUrl = clientBase + pageName + '?';
    const std::string capabilitiesUrl = std::string(ServerUriPlaceholder) + "/hosting/capabilities";

    Poco::XML::DOMParser parser;
    // Whitespace text stays as written: the document is served as the file has it.
    parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(xml);

    // Collected first: a malformed file must leave the sets untouched.
    std::unordered_set<std::string> edit;
    std::unordered_set<std::string> viewComment;

    Poco::AutoPtr<Poco::XML::NodeList> actions = doc->getElementsByTagName("action");
    for (unsigned long i = 0; i < actions->length(); ++i)
    {
        auto* action = static_cast<Poco::XML::Element*>(actions->item(i));
        // When the action is the root element its parent is the document, not an element: the cast
        // gives null and the action gets the editor address.
        const auto* parent = dynamic_cast<const Poco::XML::Element*>(action->parentNode());
        const bool capabilities = parent && parent->getAttribute("name") == "Capabilities";
        action->setAttribute("urlsrc", capabilities ? capabilitiesUrl : editorUrl);

        const std::string name = action->getAttribute("name");
        if (name == "edit")
            edit.insert(action->getAttribute("ext"));
        else if (name == "view_comment")
            viewComment.insert(action->getAttribute("ext"));
    }

    Poco::AutoPtr<Poco::XML::NodeList> apps = doc->getElementsByTagName("app");
    for (unsigned long i = 0; i < apps->length(); ++i)
    {
        auto* app = static_cast<Poco::XML::Element*>(apps->item(i));
        // The value in the file is taken as relative to the versioned base; an app without an icon
        // gets none.
        if (app->hasAttribute("favIconUrl"))
            app->setAttribute("favIconUrl", clientBase + app->getAttribute("favIconUrl"));
    }

    // The writer orders attributes by name, and the key's attributes keep their own order: an
    // empty element holds the place and is written out by hand.
    const std::string keyPlace = "<proof-key/>";
    const bool withKey = !proofKey.empty() && doc->documentElement();
    if (withKey)
    {
        // The tree takes its own reference on append, so the AutoPtr releases only the one
        // createElement gave.
        Poco::AutoPtr<Poco::XML::Element> place = doc->createElement("proof-key");
        doc->documentElement()->appendChild(place);
    }

    std::ostringstream out;
    Poco::XML::DOMWriter writer;
    writer.writeNode(out, doc);
    std::string result = out.str();

    if (withKey)
    {
        // Only the values are escaped; attribute names are written as they are and must already be
        // valid XML names.
        std::string key = "<proof-key";
        for (const auto& attribute : proofKey)
            key += ' ' + attribute.first + "=\"" + xmlEscape(attribute.second) + '"';
        key += "/>";
        // The root's last child: nothing but the root's end follows it.
        const std::size_t at = result.rfind(keyPlace);
        if (at != std::string::npos)
            result.replace(at, keyPlace.size(), key);
    }

    // Reached only after parsing and writing succeeded. The new extensions are merged into what
    // the caller's sets already hold.
    editExtensions.insert(edit.begin(), edit.end());
    viewCommentExtensions.insert(viewComment.begin(), viewComment.end());
    return result;
}

std::string serverUrl(const UrlInputs& inputs)
{
    // The prefix is returned as it stands: scheme, host and service root play no part.
    if (inputs.isProxy)
        return inputs.proxyPrefix;

    std::string host = inputs.serverName;
    // A configured name wins; the client's host is used only when it passes as an authority,
    // otherwise the local address stands in.
    if (host.empty())
        host = ServerURL::isValidAuthority(inputs.hostUntrusted) ? inputs.hostUntrusted
                                                                  : inputs.localAddress;
    return (inputs.ssl ? "https://" : "http://") + host + inputs.serviceRoot;
}

std::string fillServerUri(const std::string& document, const std::string& url)
{
    const std::string placeholder(ServerUriPlaceholder);
    const std::string value = xmlEscape(url);
    std::string result;
    result.reserve(document.size() + 16 * value.size());
    std::size_t from = 0;
    // The search runs over the input, never the result, so a placeholder inside the inserted
    // address is not expanded again.
    for (std::size_t at = document.find(placeholder); at != std::string::npos;
         at = document.find(placeholder, from))
    {
        result.append(document, from, at - from).append(value);
        from = at + placeholder.size();
    }
    result.append(document, from, std::string::npos);
    return result;
}

std::string xmlEscape(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    // One pass over the input keeps the ampersands it produces from being escaped again; text that
    // is already escaped does get escaped twice.
    for (const char c : text)
    {
        switch (c)
        {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += "&quot;"; break;
            case '\'': result += "&apos;"; break;
            default: result += c; break;
        }
    }
    return result;
}
} // namespace Discovery
