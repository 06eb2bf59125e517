/*
 * Runs discovery XML through Discovery::rewrite and checks both results: the returned text, parsed
 * again with Poco and read by element and attribute, and the extension sets that the call fills by
 * reference. Layout, the XML declaration and the order of attributes do not show after a parse, so
 * those checks search the raw text. Two tests cover the later steps, choosing the server URL and
 * putting it in place of %SRV_URI%. The last one rewrites the fixture file itself, so it fails
 * when that file stops offering an expected format.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>

#include "Discovery.hpp"

namespace
{
// Mixes the shapes the rewrite has to handle: an action with an outdated urlsrc, actions with
// none, an "edit" without "ext", and an app without an icon. Tests address the actions by document
// order: 0 to 3 belong to "text", 4 is "getinfo".
const char* const Source = R"(<?xml version="1.0" encoding="utf-8"?>
<wopi-discovery>
  <net-zone name="external-http">
    <app name="text" favIconUrl="images/doc.svg">
      <action name="edit" ext="odt" urlsrc="http://old/"/>
      <action name="view_comment" ext="pdf"/>
      <action name="view" ext="wpd"/>
      <action name="edit"/>
    </app>
    <app name="Capabilities">
      <action name="getinfo" ext=""/>
    </app>
  </net-zone>
  <note>served by %SRV_URI%</note>
</wopi-discovery>
)";

// The parser hands over a reference that the caller must release, which the AutoPtr does.
// Malformed text throws, so a test that gets past this call also knows the output is well-formed.
Poco::AutoPtr<Poco::XML::Document> parse(const std::string& xml)
{
    Poco::XML::DOMParser parser;
    return parser.parseString(xml);
}

// The index counts matching elements through the whole document and must be in range, as item()
// gives null past the end. A missing attribute reads as the empty string, the same as an empty
// one.
std::string attribute(Poco::XML::Document& doc, const char* tag, unsigned long index,
                      const char* name)
{
    Poco::AutoPtr<Poco::XML::NodeList> nodes = doc.getElementsByTagName(tag);
    return static_cast<Poco::XML::Element*>(nodes->item(index))->getAttribute(name);
}
} // namespace

TEST(DiscoveryDocument, ActionsAppsAndExtensions)
{
    // Starts non-empty, so the final comparison shows that the rewrite inserts into the caller's
    // set and does not replace it.
    std::unordered_set<std::string> edit{ "docx" };
    std::unordered_set<std::string> viewComment;
    const std::string out = Discovery::rewrite(Source, "0123abcd", "vistrel.html", edit, viewComment);
    auto doc = parse(out);

    // The host is still the placeholder here; it is filled in by a separate step, fillServerUri.
    const std::string editor = "%SRV_URI%/vistrel/0123abcd/vistrel.html?";
    // The action's name, its extension and any earlier urlsrc make no difference to the editor
    // URL.
    for (unsigned long i = 0; i < 4; ++i)
        EXPECT_EQ(editor, attribute(*doc, "action", i, "urlsrc")) << i;
    EXPECT_EQ("%SRV_URI%/hosting/capabilities", attribute(*doc, "action", 4, "urlsrc"));
    EXPECT_EQ("%SRV_URI%/vistrel/0123abcd/images/doc.svg", attribute(*doc, "app", 0, "favIconUrl"));
    Poco::AutoPtr<Poco::XML::NodeList> apps = doc->getElementsByTagName("app");
    // hasAttribute is needed because getAttribute could not tell an absent icon from an empty one.
    EXPECT_FALSE(static_cast<Poco::XML::Element*>(apps->item(1))->hasAttribute("favIconUrl"));

    // Added to what is there; an "edit" without "ext" adds the empty text.
    EXPECT_EQ((std::unordered_set<std::string>{ "docx", "odt", "" }), edit);
    // The "view" action for wpd lands in neither set.
    EXPECT_EQ((std::unordered_set<std::string>{ "pdf" }), viewComment);

    EXPECT_EQ(std::string::npos, out.find("<?xml"));
    // This call passes no key, so no key element may appear.
    EXPECT_EQ(std::string::npos, out.find("proof-key"));
    EXPECT_NE(std::string::npos, out.find("\n    <app name=\"Capabilities\">"));
}

TEST(DiscoveryDocument, ProofKeyIsTheRootsLastChild)
{
    std::unordered_set<std::string> edit, viewComment;
    const Discovery::Attributes key{ { "value", "BgIAAACkAABSU0Ex" }, { "modulus", "vJ3z" },
                                     { "exponent", "AQAB" },          { "oldvalue", "BgIAAACkAABSU0Ex" },
                                     { "oldmodulus", "vJ3z" },        { "oldexponent", "AQAB" } };
    const std::string out = Discovery::rewrite(Source, "h", "p.html", edit, viewComment, key);
    auto doc = parse(out);
    // lastChild also counts text nodes, so the key has to come after the line break that precedes
    // the closing root tag.
    Poco::XML::Node* last = doc->documentElement()->lastChild();
    // Has to stop the test on a mismatch: the cast below is valid only for an element.
    ASSERT_EQ("proof-key", last->nodeName());
    const auto* element = static_cast<Poco::XML::Element*>(last);
    for (const auto& pair : key)
        EXPECT_EQ(pair.second, element->getAttribute(pair.first)) << pair.first;
    // Written in the given order, not sorted by name.
    EXPECT_NE(std::string::npos,
              out.find("<proof-key value=\"BgIAAACkAABSU0Ex\" modulus=\"vJ3z\" exponent=\"AQAB\" "
                       "oldvalue=\"BgIAAACkAABSU0Ex\" oldmodulus=\"vJ3z\" oldexponent=\"AQAB\"/>"))
        << out;
}

TEST(DiscoveryDocument, MalformedLeavesTheSetsAlone)
{
    std::unordered_set<std::string> edit, viewComment;
    // The "edit" action is complete before the missing end tags break the parse. An extension
    // stored while reading would therefore be left behind in the set.
    EXPECT_ANY_THROW(Discovery::rewrite("<wopi-discovery><app><action name=\"edit\" ext=\"odt\"/>",
                                        "h", "p.html", edit, viewComment));
    EXPECT_TRUE(edit.empty());
}

TEST(DiscoveryDocument, ServerUrl)
{
    // The inputs are positional. Read from the cases: the first flag picks https, a non-empty
    // second value wins over the Host in the third, the fourth stands in for an unusable Host, and
    // the fifth is appended. With the sixth flag set, the last value replaces the whole URL,
    // service root included.
    struct
    {
        Discovery::UrlInputs in;
        const char* expected;
    } cases[] = {
        { { false, "", "office.example:9980", "127.0.0.1:9980", "", false, "" },
          "http://office.example:9980" },
        { { true, "", "[::1]:9980", "127.0.0.1:9980", "/office", false, "" },
          "https://[::1]:9980/office" },
        { { true, "public.example", "evil.example", "127.0.0.1:9980", "/office", false, "" },
          "https://public.example/office" },
        // A Host that is no host[:port] never reaches the document.
        { { false, "", "a\"><x y=\"", "127.0.0.1:9980", "", false, "" }, "http://127.0.0.1:9980" },
        { { false, "", "host/path", "127.0.0.1:9980", "", false, "" }, "http://127.0.0.1:9980" },
        { { false, "", "", "10.0.0.1:9980", "", false, "" }, "http://10.0.0.1:9980" },
        { { true, "public.example", "h", "l", "/office", true, "https://front.example/px/9980" },
          "https://front.example/px/9980" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Discovery::serverUrl(c.in)) << c.in.hostUntrusted;
}

TEST(DiscoveryDocument, FillEscapesAndReplacesEveryPlaceholder)
{
    // Two whole placeholders are replaced, while the cut-off "%SRV" at the end is copied as it
    // stands. Escaping &, < and the quote keeps the value inside its attribute.
    EXPECT_EQ("<a u=\"http://h/x&amp;y&lt;&quot;\"/>http://h/x&amp;y&lt;&quot;%SRV",
              Discovery::fillServerUri("<a u=\"%SRV_URI%\"/>%SRV_URI%%SRV", "http://h/x&y<\""));
    // Inserted text is not scanned again.
    EXPECT_EQ("%SRV_URI%!", Discovery::fillServerUri("%SRV_URI%!", "%SRV_URI%"));
    EXPECT_EQ("plain", Discovery::fillServerUri("plain", "x"));
}

TEST(DiscoveryDocument, OurOwnFileOffersEditing)
{
    std::ifstream in(std::string(TEST_SRC_DIR) + "/fixture/www/discovery.xml");
    // Stops here when the fixture cannot be opened, rather than failing later on empty XML.
    ASSERT_TRUE(in);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unordered_set<std::string> edit, viewComment;
    const std::string out = Discovery::rewrite(xml, "h", "vistrel.html", edit, viewComment);
    for (const char* ext : { "odt", "docx", "ods", "xlsx", "odp", "pptx", "odg" })
        EXPECT_EQ(1u, edit.count(ext)) << ext;
    EXPECT_EQ(1u, viewComment.count("pdf"));
    EXPECT_NE(std::string::npos, out.find("%SRV_URI%/hosting/capabilities"));
}
