// A session's watermark: the configuration's, the host's per-user overrides and the view ids
// that keep tiles of one watermark from sessions of another.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Util/MapConfiguration.h>

#include "Session.hpp"
#include "WatermarkSettings.hpp"

namespace
{
// Thread: the test's.
class PlainSession final : public Session
{
public:
    PlainSession()
        : Session(nullptr, "ToClient-0w1", "0w1", false)
    {
    }

protected:
    bool _handleInput(const char*, int) override { return true; }
};

Poco::JSON::Object::Ptr parse(const std::string& json)
{
    return Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
}

Poco::AutoPtr<Poco::Util::MapConfiguration> config(const std::map<std::string, std::string>& keys)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> result(new Poco::Util::MapConfiguration);
    for (const auto& key : keys)
        result->setString(key.first, key.second);
    return result;
}
} // namespace

TEST(WatermarkSettingsTest, ConfigurationWithoutFlagsLeavesNoWatermark)
{
    PlainSession session;
    WatermarkSettings::applyConfiguration(session, *config({ { "watermark.text", "Secret" } }));
    EXPECT_FALSE(session.hasWatermarkWhenEditing());
    EXPECT_FALSE(session.hasWatermarkWhenPrinting());
    EXPECT_EQ("", session.getWatermarkText());
}

TEST(WatermarkSettingsTest, PrintingFlagAloneBringsTheConfiguredWatermark)
{
    PlainSession session;
    WatermarkSettings::applyConfiguration(
        session, *config({ { "watermark.printing", "true" },
                           { "watermark.text", "Secret" },
                           { "watermark.opacity", "0.5" },
                           { "watermark.angle", "30" } }));
    EXPECT_FALSE(session.hasWatermarkWhenEditing());
    EXPECT_TRUE(session.hasWatermarkWhenPrinting());
    EXPECT_EQ("Secret", session.getWatermarkText());
    EXPECT_DOUBLE_EQ(0.5, session.getWatermarkOpacity());
    EXPECT_EQ(30, session.getWatermarkFont().getValue<int>("angle"));
    EXPECT_EQ("Carlito", session.getWatermarkFont().getValue<std::string>("familyname"));
    EXPECT_EQ("#000000", session.getWatermarkFont().getValue<std::string>("color"));
}

TEST(WatermarkSettingsTest, HostOpacityOutsideTheOpenRangeGivesTheDefault)
{
    const struct
    {
        const char* opacity;
        double expected;
    } cases[] = { { "1", 0.2 }, { "0", 0.2 }, { "-0.5", 0.2 }, { "\"dim\"", 0.2 },
                  { "0.35", 0.35 } };
    for (const auto& c : cases)
    {
        PlainSession session;
        WatermarkSettings::applyUserWatermark(
            session, *parse(std::string("{\"opacity\": ") + c.opacity + "}"));
        EXPECT_DOUBLE_EQ(c.expected, session.getWatermarkOpacity()) << c.opacity;
    }
}

TEST(WatermarkSettingsTest, HostAngleOutsideAFullTurnGivesTheDefault)
{
    const struct
    {
        int angle;
        int expected;
    } cases[] = { { 360, 360 }, { 0, 0 }, { 361, 45 }, { -10, 45 } };
    for (const auto& c : cases)
    {
        PlainSession session;
        WatermarkSettings::applyUserWatermark(
            session, *parse("{\"angle\": " + std::to_string(c.angle) + "}"));
        EXPECT_EQ(c.expected, session.getWatermarkFont().getValue<int>("angle")) << c.angle;
    }
}

TEST(WatermarkSettingsTest, HostTextArrayIsJoinedByNewlines)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = { { "[\"a\", \"b\", \"c\"]", "a\nb\nc" },
                  { "[]", "" },
                  { "\"one\"", "one" } };
    for (const auto& c : cases)
    {
        PlainSession session;
        session.setWatermarkText("before");
        WatermarkSettings::applyUserWatermark(
            session, *parse(std::string("{\"text\": ") + c.text + "}"));
        EXPECT_EQ(c.expected, session.getWatermarkText()) << c.text;
    }
}

TEST(WatermarkSettingsTest, HostWatermarkWithoutTextKeepsTextAndClearsFlags)
{
    PlainSession session;
    session.setWatermarkText("kept");
    session.setWatermarkWhenEditing(true);
    WatermarkSettings::applyUserWatermark(session, *parse("{\"printing\": true}"));
    EXPECT_EQ("kept", session.getWatermarkText());
    EXPECT_FALSE(session.hasWatermarkWhenEditing());
    EXPECT_TRUE(session.hasWatermarkWhenPrinting());
}

TEST(WatermarkSettingsTest, NullTextFailsTheLoad)
{
    PlainSession session;
    EXPECT_THROW(WatermarkSettings::applyUserWatermark(session, *parse("{\"text\": null}")),
                 Poco::Exception);
    EXPECT_THROW(WatermarkSettings::applyUserWatermark(session, *parse("{\"text\": [null]}")),
                 Poco::Exception);
}

TEST(WatermarkSettingsTest, ViewIdsFollowTheOrderTextsAreMet)
{
    std::map<std::string, int> ids;
    EXPECT_EQ(1, WatermarkSettings::viewIdFor(ids, "alice"));
    EXPECT_EQ(1, WatermarkSettings::viewIdFor(ids, "alice"));
    EXPECT_EQ(2, WatermarkSettings::viewIdFor(ids, "bob"));
    EXPECT_EQ(0, WatermarkSettings::viewIdFor(ids, ""));
    EXPECT_EQ(2u, ids.size());
}
