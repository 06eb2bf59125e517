#include "Discovery.hpp"

#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/DOMWriter.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/XML/XMLWriter.h>

namespace Discovery
{
std::string rewrite(const std::string& xml, const std::string& versionHash,
                    const std::string& pageName, std::unordered_set<std::string>& editExtensions,
                    std::unordered_set<std::string>& viewCommentExtensions)
{
    const std::string clientBase
        = std::string(ServerUriPlaceholder) + "/vistrel/" + versionHash + '/';
    const std::string editorUrl = clientBase + pageName + '?';
    const std::string capabilitiesUrl = std::string(ServerUriPlaceholder) + "/hosting/capabilities";

    Poco::XML::DOMParser parser;
    // Whitespace text stays as written: the document is served as the file has it.
    parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, false);
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(xml);

    Poco::AutoPtr<Poco::XML::NodeList> actions = doc->getElementsByTagName("action");
    for (unsigned long i = 0; i < actions->length(); ++i)
    {
        auto* action = static_cast<Poco::XML::Element*>(actions->item(i));
        const auto* parent = dynamic_cast<const Poco::XML::Element*>(action->parentNode());
        const bool capabilities = parent && parent->getAttribute("name") == "Capabilities";
        action->setAttribute("urlsrc", capabilities ? capabilitiesUrl : editorUrl);

        const std::string name = action->getAttribute("name");
        if (name == "edit")
            editExtensions.insert(action->getAttribute("ext"));
        else if (name == "view_comment")
            viewCommentExtensions.insert(action->getAttribute("ext"));
    }

    Poco::AutoPtr<Poco::XML::NodeList> apps = doc->getElementsByTagName("app");
    for (unsigned long i = 0; i < apps->length(); ++i)
    {
        auto* app = static_cast<Poco::XML::Element*>(apps->item(i));
        if (app->hasAttribute("favIconUrl"))
            app->setAttribute("favIconUrl", clientBase + app->getAttribute("favIconUrl"));
    }
    // TODO: the proof-key element, with the WOPI proof key.

    std::ostringstream out;
    Poco::XML::DOMWriter writer;
    writer.writeNode(out, doc);
    return out.str();
}
} // namespace Discovery
