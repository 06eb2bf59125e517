// Configuration keys as the admin console handles them: which may be written, which are shown
// masked, and the typed values of "getConfig".
#include <gtest/gtest.h>

#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/Util/XMLConfiguration.h>

#include "AdminLoginCheck.hpp"
#include "ConfigCommands.hpp"
#include "ConfigKeys.hpp"

namespace
{
Poco::AutoPtr<Poco::Util::XMLConfiguration> configOf(const std::string& xml)
{
    std::istringstream in(xml);
    return new Poco::Util::XMLConfiguration(in);
}

std::string json(const Poco::JSON::Object& object)
{
    std::ostringstream text;
    object.stringify(text);
    return text.str();
}
} // namespace

TEST(ConfigKeys, OnlyKeysTheFileCanHoldMayBeWritten)
{
    const struct
    {
        std::string key;
        bool valid;
    } cases[] = {
        { "admin_console.username", true },
        { "monitors.monitor[0]", true },
        { "monitors.monitor[1][@allow]", true },
        { "logging.file.property[3][@name]", true },
        { "net.proxy-prefix", true },
        { "ssl[@desc]", true },
        { "a.B_9.c-d", true },
        { "", false },
        { "a..b", false },
        { ".a", false },
        { "a.", false },
        { "a b", false },
        { "a<b", false },
        { "a&amp;", false },
        { "1a.b", false },
        { "-a", false },
        { "a[x]", false },
        { "a[]", false },
        { "a[@]", false },
        { "a[@x].b", false },
        { "a[@x][@y]", false },
        { "a[0][1]", false },
        { "a\n", false },
        { "ä", false },
        { std::string(2000, 'a'), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, ConfigKeys::isValidKey(c.key)) << c.key;

    EXPECT_TRUE(ConfigKeys::isValidName("allow"));
    EXPECT_FALSE(ConfigKeys::isValidName("al low"));
    EXPECT_FALSE(ConfigKeys::isValidName("@allow"));
}

TEST(ConfigKeys, PasswordsAndTheEncryptionSecretsAreMasked)
{
    const struct
    {
        std::string key;
        bool secret;
    } cases[] = {
        { "admin_console.password", true },
        { "admin_console.secure_password", true },
        { "ssl.secure_password", true },
        { "ssl.secure_password[@desc]", true },
        { "storage.wopi.host[2][@Password]", true },
        { "a.DB_PASSWORD", true },
        { "password", true },
        { "monitors.password[]", true },
        { "security.encryption_key", true },
        { "security.encryption_iv", true },
        { "security.encryption_key[@default]", true },
        { "admin_console.username", false },
        { "password_rules.min", false },
        { "security.encryption", false },
        { "other.encryption_key", false },
        { "ssl.key_file_path", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.secret, ConfigKeys::isSecret(c.key)) << c.key;
    EXPECT_STREQ("********", ConfigKeys::Mask);
}

TEST(ConfigKeys, ValuesConvertByTheirTypeOrText)
{
    const auto config = configOf(
        "<config><text>hello</text><flag>true</flag><off type=\"bool\">0</off>"
        "<empty type=\"bool\" default=\"true\"></empty><bare type=\"bool\"></bare>"
        "<ratio type=\"double\">0.25</ratio><count type=\"int\">-42</count>"
        "<big type=\"uint64\">18446744073709551615</big><port type=\"uint\">9980</port>"
        "<number>12</number><badint type=\"int\">twelve</badint>"
        "<db_password type=\"int\">hunter2</db_password>"
        "<parent><child>x</child></parent></config>");
    const struct
    {
        std::string key;
        std::string json; // empty: no value
    } cases[] = {
        { "text", "{\"text\":\"hello\"}" },
        { "flag", "{\"flag\":true}" },
        { "off", "{\"off\":false}" },
        { "empty", "{\"empty\":true}" },
        { "bare", "{\"bare\":false}" },
        { "ratio", "{\"ratio\":0.25}" },
        { "count", "{\"count\":-42}" },
        { "big", "{\"big\":18446744073709551615}" },
        { "port", "{\"port\":9980}" },
        { "number", "{\"number\":\"12\"}" },
        { "off[@type]", "{\"off[@type]\":\"bool\"}" },
        { "missing", "" },
        { "badint", "" },
        { "db_password", "" },
        // An element with elements below it has no value of its own.
        { "parent", "" },
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases)
    {
        Poco::JSON::Object object;
        EXPECT_EQ(!c.json.empty(), ConfigKeys::convertToJson(*config, c.key, object)) << c.key;
        EXPECT_EQ(c.json.empty() ? "{}" : c.json, json(object)) << c.key;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("convertToJson() error : badint(")) << err;
    EXPECT_NE(std::string::npos, err.find("twelve")) << err;
    EXPECT_NE(std::string::npos, err.find("convertToJson() error : db_password(")) << err;
    EXPECT_EQ(std::string::npos, err.find("hunter2")) << err;
}

TEST(ConfigKeys, DocumentTypesAndPasswordRecords)
{
    EXPECT_EQ("text", ConfigKeys::getDocType("writer"));
    EXPECT_EQ("spreadsheet", ConfigKeys::getDocType("calc"));
    EXPECT_EQ("presentation", ConfigKeys::getDocType("impress"));
    for (const char* other : { "draw", "Writer", "", "text" })
        EXPECT_EQ("", ConfigKeys::getDocType(other)) << other;

    const std::string record = ConfigCommands::makePasswordRecord("s3cret");
    EXPECT_EQ(14u + 5 + 1 + 256 + 1 + 256, record.size());
    EXPECT_EQ(0u, record.find("pbkdf2.sha512.10000."));
    EXPECT_NE(record, ConfigCommands::makePasswordRecord("s3cret")) << "a fresh salt each time";
    // The admin login reads it back.
    EXPECT_EQ(AdminLoginCheck::RecordMatch::Match,
              AdminLoginCheck::matchPbkdf2Record(record, "s3cret"));
    EXPECT_EQ(AdminLoginCheck::RecordMatch::NoMatch,
              AdminLoginCheck::matchPbkdf2Record(record, "s3cret2"));
}
