// What the document WebSocket route tells a client about its load, and how it reads the
// read-only request.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <Poco/URI.h>

#include "DocumentWebSocket.hpp"

// Compares the whole message, so spacing, key order and the fixed result wording count as much as
// the values do.
TEST(DocumentWebSocketLoadResult, TextsAsTheClientReadsThem)
{
    const std::string head = "commandresult: { \"command\": \"load\", \"success\": ";
    // Success leaves both result and errorMsg empty. On failure a two-line message is cut at the
    // line break and gets three dots, double quotes turn into single ones, and backslash and tab
    // are kept as JSON escapes.
    const struct
    {
        bool success;
        std::string error;
        std::string expected;
    } cases[] = {
        { true, "", head + "true, \"result\": \"\", \"errorMsg\": \"\"}" },
        { false, "one line", head + "false, \"result\": \"Error while loading document\", "
                                    "\"errorMsg\": \"one line\"}" },
        { false, "first line\nsecond line",
          head + "false, \"result\": \"Error while loading document\", "
                 "\"errorMsg\": \"first line...\"}" },
        { false, "say \"no\"", head + "false, \"result\": \"Error while loading document\", "
                                      "\"errorMsg\": \"say 'no'\"}" },
        { false, "C:\\docs\tx", head + "false, \"result\": \"Error while loading document\", "
                                     "\"errorMsg\": \"C:\\\\docs\\u0009x\"}" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(DocumentWebSocket::loadResult(test.success, test.error), test.expected)
            << test.error;
}

TEST(DocumentWebSocketReadOnly, OnlyTheExactPermissionValue)
{
    // Name and value must both match in full and in case, so "ReadOnly" and "permissions" do not
    // count. The place among other parameters does not matter.
    const struct
    {
        const char* uri;
        bool readOnly;
    } cases[] = {
        { "file:///d.odt?permission=readonly", true },
        { "file:///d.odt?a=1&permission=readonly&b=2", true },
        { "file:///d.odt?permission=ReadOnly", false },
        { "file:///d.odt?permission=edit", false },
        { "file:///d.odt?permissions=readonly", false },
        { "file:///d.odt", false },
    };
    for (const auto& test : cases)
        EXPECT_EQ(DocumentWebSocket::isReadOnlyRequest(Poco::URI(test.uri)), test.readOnly)
            << test.uri;
}

TEST(DocumentWebSocketLoadResult, ErrorTextsStayValidJson)
{
    // Holds a backslash, a tab and a control character but no quote or line break, since those are
    // altered and would not come back equal.
    const std::string error = "C:\\doc\tname\x02";
    const std::string text = DocumentWebSocket::loadResult(false, error);
    const std::string prefix = "commandresult: ";
    // Stops here if the prefix is missing, because the JSON is parsed from just behind it.
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    Poco::JSON::Parser parser;
    const auto object = parser.parse(text.substr(prefix.size())).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(object->getValue<std::string>("errorMsg"), error) << text;
}
