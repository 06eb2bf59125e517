/*
 * Checks Discovery::rewrite by counting substrings in the returned text, without parsing it, and
 * by comparing the two extension sets it fills. One test uses a well-formed document with three
 * apps, the other a broken one that must leave the set of editable extensions empty.
 */
#include <gtest/gtest.h>

#include <regex>

#include "Discovery.hpp"

namespace
{
const char* const Source = R"(<?xml version="1.0" encoding="utf-8"?>
<wopi-discovery>
  <net-zone name="external-http">
    <app name="writer" favIconUrl="images/x-office-document.svg">
      <action name="edit" ext="odt" urlsrc="old"/>
      <action name="view_comment" ext="pdf"/>
      <action name="view" ext="txt" urlsrc="old"/>
    </app>
    <app name="calc">
      <action name="edit" ext="ods"/>
    </app>
    <app name="Capabilities">
      <action name="getinfo" ext="" urlsrc="old"/>
    </app>
  </net-zone>
</wopi-discovery>
)";

// Resumes one character after the start of each match, so overlapping matches would count too.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + 1))
        ++found;
    return found;
}
} // namespace

TEST(DiscoveryTest, RewritesUrlsAndCollectsExtensions)
{
    std::unordered_set<std::string> edit;
    std::unordered_set<std::string> viewComment;
    const std::string out = Discovery::rewrite(Source, "abc123", "page.html", edit, viewComment);

    const std::string editor = "urlsrc=\"%SRV_URI%/vistrel/abc123/page.html?\"";
    // Three "writer" actions and one "calc" action make four; "getinfo" gets the capabilities URL
    // instead and is counted apart.
    EXPECT_EQ(4u, count(out, editor)) << out;
    EXPECT_EQ(1u, count(out, "urlsrc=\"%SRV_URI%/hosting/capabilities\"")) << out;
    // The source holds "old" three times. None may survive, so the value is replaced and not
    // joined by a second one.
    EXPECT_EQ(0u, count(out, "\"old\""));
    EXPECT_EQ(1u,
              count(out, "favIconUrl=\"%SRV_URI%/vistrel/abc123/images/x-office-document.svg\""));
    // The layout of the file survives and no declaration is written.
    EXPECT_EQ(std::string::npos, out.find("<?xml"));
    EXPECT_NE(std::string::npos, out.find("\n    <app name=\"calc\">"));

    // The "view" action for txt adds to neither set.
    EXPECT_EQ((std::unordered_set<std::string>{ "odt", "ods" }), edit);
    EXPECT_EQ((std::unordered_set<std::string>{ "pdf" }), viewComment);
}

TEST(DiscoveryTest, MalformedXmlThrowsAndCollectsNothing)
{
    std::unordered_set<std::string> edit;
    std::unordered_set<std::string> viewComment;
    // The action's attributes can be read before the missing end tags are noticed, so this catches
    // an extension collected too early.
    EXPECT_ANY_THROW(Discovery::rewrite("<wopi-discovery><action name=\"edit\" ext=\"odt\">", "h",
                                        "p.html", edit, viewComment));
    EXPECT_TRUE(edit.empty());
}
