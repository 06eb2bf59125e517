// The CheckFileInfo record: defaults, forgiving key matching and the debug line of the answer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include "../support/LogCapture.hpp"
#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "WopiFileInfo.hpp"
#include "WopiJson.hpp"
#include "ZORVWSD.hpp"

namespace
{
Poco::JSON::Object::Ptr parse(const std::string& json)
{
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // text that fails to parse marks the test as failed, and the pointer is returned as it stands.
    Poco::JSON::Object::Ptr object;
    EXPECT_TRUE(JsonUtil::parseJSON(json, object)) << json;
    return object;
}

WopiFileInfo makeInfo(const std::string& json)
{
    // The duration is in seconds: 0.25 here is the 250 ms that the debug line shows.
    return WopiFileInfo("owner", "doc.odt", 0.25, parse(json));
}

using TriState = WopiFileInfo::TriState;
} // namespace

TEST(WopiFileInfoTest, EmptyAnswerGivesEveryDefaultAndOneWarningPerKey)
{
    // Has to exist before the record is built, because the constructor reads the keys and writes
    // the log lines.
    LogCapture log;
    const WopiFileInfo info = makeInfo("{}");

    EXPECT_EQ("", info.getUserId());
    EXPECT_EQ("", info.getUsername());
    EXPECT_EQ("", info.getTemplateSource());
    EXPECT_EQ("", info.getFileUrl());
    EXPECT_FALSE(info.getUserCanWrite());
    EXPECT_FALSE(info.getSupportsLocks());
    EXPECT_FALSE(info.getEnableOwnerTermination());
    EXPECT_TRUE(info.getUserCanNotWriteRelative());
    // Text rather than a boolean, because the value may also be a list such as desktop,mobile.
    EXPECT_EQ("false", info.getHideUserList());
    EXPECT_EQ(TriState::Unset, info.getDisableChangeTrackingShow());
    EXPECT_EQ(TriState::Unset, info.getDisableChangeTrackingRecord());
    EXPECT_EQ(TriState::Unset, info.getHideChangeTrackingControls());
    EXPECT_DOUBLE_EQ(0.25, info.getCallDuration());

    // Every key of the record but the obfuscated id, which is read only when anonymising.
    EXPECT_EQ(29u, log.countLevel("WRN", "Missing JSON property [")) << log.all();
    EXPECT_EQ(0u, log.count("ObfuscatedUserId"));
}

TEST(WopiFileInfoTest, KeysAreMatchedDespiteCaseAndSmallMisspellings)
{
    struct Case
    {
        const char* json;
        const char* why;
    };
    // In the third case UserID differs only in case, while each of the other keys lacks one
    // letter.
    const std::vector<Case> cases = {
        { R"({"UserId":"u1","UserFriendlyName":"Ann","UserCanWrite":true,"SupportsLocks":true})",
          "exact names" },
        { R"({"userid":"u1","userfriendlyname":"Ann","usercanwrite":true,"supportslocks":true})",
          "other case" },
        { R"({"UserID":"u1","UserFriendlyNam":"Ann","UserCanWrit":true,"SupportLocks":true})",
          "one or two letters off" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const WopiFileInfo info = makeInfo(c.json);
        EXPECT_EQ("u1", info.getUserId());
        EXPECT_EQ("Ann", info.getUsername());
        EXPECT_TRUE(info.getUserCanWrite());
        EXPECT_TRUE(info.getSupportsLocks());
    }
}

TEST(WopiFileInfoTest, NearMissIsUsedWithAWarningNamingBoth)
{
    LogCapture log;
    const WopiFileInfo info = makeInfo(R"({"UserCanWrit":true})");
    EXPECT_TRUE(info.getUserCanWrite());
    // The warning gives the key found first and the key wanted second, so the host's misspelling
    // can be traced from the log.
    EXPECT_EQ(1u, log.countLevel("WRN", "[UserCanWrit] taken for [UserCanWrite]")) << log.all();
}

TEST(WopiFileInfoTest, FarKeysAndExactNamesWinOverNearOnes)
{
    // OwnerId is three edits from UserId: not taken for it.
    EXPECT_EQ("", makeInfo(R"({"OwnerId":"o"})").getUserId());

    // An exact name wins over a near one, wherever the object lists them.
    const Poco::JSON::Object::Ptr both = parse(R"({"Userid":"near","UserId":"exact"})");
    // Without case, Userid is as near to UserId as the exact name, so distance alone could not
    // decide between them.
    EXPECT_EQ("UserId", Wopi::findJSONKey(both, "UserId"));
    EXPECT_EQ("exact", WopiFileInfo("o", "f", 0, both).getUserId());

    // Of two near names the nearer one is taken.
    const Poco::JSON::Object::Ptr near = parse(R"({"UsrIdd":"two","Userid":"zero"})");
    // Without case, UsrIdd needs two edits to become UserId, one letter added and one removed, and
    // Userid needs none. Both are near enough to be taken, so the order in the object must not
    // decide.
    EXPECT_EQ("Userid", Wopi::findJSONKey(near, "UserId"));
}

TEST(WopiFileInfoTest, TriStatesAreSetOnlyByBooleanMembers)
{
    const WopiFileInfo info = makeInfo(
        R"({"HideChangeTrackingControls":false,"DisableChangeTrackingShow":true})");
    // A false that the host sent is kept apart from a key it left out: False here, Unset for
    // DisableChangeTrackingRecord below.
    EXPECT_EQ(TriState::False, info.getHideChangeTrackingControls());
    EXPECT_EQ(TriState::True, info.getDisableChangeTrackingShow());
    EXPECT_EQ(TriState::Unset, info.getDisableChangeTrackingRecord());
}

TEST(WopiFileInfoTest, ValueThatDoesNotConvertKeepsTheDefault)
{
    // An object cannot become a boolean. The failed conversion neither throws nor stops the
    // reading: the first key keeps its default of true, and the second is still taken.
    const WopiFileInfo info
        = makeInfo(R"({"UserCanNotWriteRelative":{"a":1},"HideUserList":"desktop,mobile"})");
    EXPECT_TRUE(info.getUserCanNotWriteRelative());
    EXPECT_EQ("desktop,mobile", info.getHideUserList());
}

// A value that is neither a boolean nor the text of one is settled against the user: permissions
// become false and restrictions true.
TEST(WopiFileInfoTest, PermissionThatIsNoBooleanGrantsLeast)
{
    struct Case
    {
        const char* value;
        bool clear; // a boolean or its text: the value given holds
        bool given;
    };
    // The text of a boolean counts in either case, so "FALSE" is clear. Numbers are not: 1 does
    // not grant, and 0 does not lift a restriction.
    const std::vector<Case> cases = {
        { "true", true, true },     { "false", true, false },   { "\"true\"", true, true },
        { "\"FALSE\"", true, false }, { "\"no\"", false, false }, { "\"yes\"", false, false },
        { "1", false, false },      { "0", false, false },      { "\"\"", false, false },
        { "null", false, false },   { "[true]", false, false }, { "{}", false, false },
    };
    // Keys that give the user something; an unclear value leaves them false.
    const std::vector<const char*> granting = { "UserCanWrite",        "UserCanRename",
                                                "EnableOwnerTermination", "EnableInsertRemoteImage",
                                                "EnableShare",         "SupportsRename" };
    // Keys that take something away; an unclear value sets them to true.
    const std::vector<const char*> takingAway = { "UserCanNotWriteRelative", "DisablePrint",
                                                  "DisableExport",           "DisableCopy",
                                                  "HidePrintOption",         "HideSaveOption",
                                                  "HideExportOption" };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // One object carries all fourteen keys with the same value, so each case checks both
        // directions at once.
        std::string json = "{";
        for (const char* name : granting)
            json += std::string("\"") + name + "\":" + c.value + ",";
        for (const char* name : takingAway)
            json += std::string("\"") + name + "\":" + c.value + ",";
        json += std::string("\"DisableChangeTrackingShow\":") + c.value + "}";
        const WopiFileInfo info = makeInfo(json);

        // For false, clear is true and given is false, so both results are false: nothing is
        // granted and nothing taken away. For "no", clear is false, so grant is false but takeAway
        // is true.
        const bool grant = c.clear && c.given;
        const bool takeAway = !c.clear || c.given;
        EXPECT_EQ(grant, info.getUserCanWrite());
        EXPECT_EQ(grant, info.getUserCanRename());
        EXPECT_EQ(grant, info.getEnableOwnerTermination());
        EXPECT_EQ(grant, info.getEnableInsertRemoteImage());
        EXPECT_EQ(grant, info.getEnableShare());
        EXPECT_EQ(grant, info.getSupportsRename());
        EXPECT_EQ(takeAway, info.getUserCanNotWriteRelative());
        EXPECT_EQ(takeAway, info.getDisablePrint());
        EXPECT_EQ(takeAway, info.getDisableExport());
        EXPECT_EQ(takeAway, info.getDisableCopy());
        EXPECT_EQ(takeAway, info.getHidePrintOption());
        EXPECT_EQ(takeAway, info.getHideSaveOption());
        EXPECT_EQ(takeAway, info.getHideExportOption());
        // Follows the rule for restrictions. Because the key is present, even null gives True
        // here; Unset is left for a key that is absent.
        EXPECT_EQ(takeAway ? TriState::True : TriState::False, info.getDisableChangeTrackingShow());
    }
}

TEST(WopiFileInfoTest, DebugLineHidesUrlQueriesAndTokens)
{
    LogCapture log;
    // The values to hide sit in different places: in the query of a file URL, under a key of their
    // own, inside a nested object, and in the query of a URL that names no file.
    const WopiFileInfo info = makeInfo(R"({
        "UserId":"u1",
        "FileUrl":"https://dl.example.net/files/doc.odt?sig=SIGNED1&access_token=TOKEN1",
        "TemplateSource":"https://tpl.example.net/t.ott?key=SIGNED2",
        "AccessToken":"TOKEN2",
        "UserExtraInfo":{"sessionToken":"TOKEN3"},
        "PostMessageOrigin":"https://host.example.net/?access_token=TOKEN4"
    })");

    // The record keeps what the host sent; only the log line loses it.
    EXPECT_EQ("https://dl.example.net/files/doc.odt?sig=SIGNED1&access_token=TOKEN1",
              info.getFileUrl());

    const std::string line = log.find("WOPI::CheckFileInfo (250 ms): ");
    // An empty line would let each of the searches below succeed, so the test stops here.
    ASSERT_FALSE(line.empty()) << log.all();
    for (const char* secret : { "SIGNED1", "SIGNED2", "TOKEN1", "TOKEN2", "TOKEN3", "TOKEN4" })
        EXPECT_EQ(std::string::npos, line.find(secret)) << secret << " in " << line;
    // The closing quote right after the path shows that the whole query is cut, not only the token
    // in it.
    EXPECT_NE(std::string::npos, line.find("https://dl.example.net/files/doc.odt\"")) << line;
    // With anonymisation off the user id stays readable, which shows that the line still carries
    // the answer.
    EXPECT_NE(std::string::npos, line.find("\"UserId\":\"u1\"")) << line;
}

TEST(WopiFileInfoTest, AnonymisedDebugLineHidesUserAndFileNames)
{
    // Both switches are global and must be on before the record is built, since the constructor
    // writes the line. They are put back before the first expectation, so that a fatal one cannot
    // leave them on for later tests.
    ZORVWSD::AnonymizeUserData = true;
    FileUtil::setUrlAnonymization(true, 42);
    LogCapture log;
    const WopiFileInfo info = WopiFileInfo(
        "owner7", "Secret plans.odt", 0,
        parse(R"({"OwnerId":"owner7","BaseFileName":"Secret plans.odt","UserId":"user7",)"
              R"("UserFriendlyName":"Ann Example"})"));
    ZORVWSD::AnonymizeUserData = false;
    FileUtil::setUrlAnonymization(false, 0);

    // Only the log line is anonymised; the record keeps the plain id that the rest of the server
    // works with.
    EXPECT_EQ("user7", info.getUserId());
    const std::string line = log.find("WOPI::CheckFileInfo (");
    ASSERT_FALSE(line.empty()) << log.all();
    for (const char* plain : { "owner7", "Secret plans", "user7", "Ann Example" })
        EXPECT_EQ(std::string::npos, line.find(plain)) << plain << " in " << line;
}

TEST(WopiFileInfoTest, ObfuscatedUserIdStandsForTheUserInLaterLogLines)
{
    ZORVWSD::AnonymizeUserData = true;
    FileUtil::setUrlAnonymization(true, 42);
    // Building the record has an effect beyond the object: it ties the user's id, the user's name
    // and the owner to obf-9, and FileUtil then finds them. Names used in other tests would mix
    // with this mapping, so these are its own.
    const WopiFileInfo info = WopiFileInfo(
        "owner9", "doc.odt", 0,
        parse(R"({"UserId":"user9","UserFriendlyName":"Bo Example","ObfuscatedUserId":"obf-9"})"));
    // Asked while the switches are still on and kept in strings, so that the switches can be put
    // back before anything is compared.
    const std::string user = FileUtil::anonymizeUsername("user9");
    const std::string name = FileUtil::anonymizeUsername("Bo Example");
    const std::string owner = FileUtil::anonymizeUsername("owner9");
    ZORVWSD::AnonymizeUserData = false;
    FileUtil::setUrlAnonymization(false, 0);

    EXPECT_EQ("obf-9", info.getObfuscatedUserId());
    EXPECT_EQ("obf-9", user);
    EXPECT_EQ("obf-9", name);
    EXPECT_EQ("obf-9", owner);
}
