// The admin console's configuration commands over the authenticated admin socket: keys of the
// configuration file read with their secrets masked and written, the admin password changed
// for the running server at once, and the web client's menus per document type.
#include <sys/stat.h>

#include <Poco/AutoPtr.h>
#include <Poco/URI.h>
#include <Poco/Util/XMLConfiguration.h>

#include "AdminSocketFixture.hpp"

using routing_e2e::basic;
using routing_e2e::header;
using namespace admin_e2e;

namespace
{
const std::string Monitors = "<monitors><monitor desc=\"first\" allow=\"true\">"
                             "ws://127.0.0.1:1/a</monitor><monitor>ws://127.0.0.1:1/b</monitor>"
                             "</monitors>";
const std::string Secrets = "<security><encryption_key>Kq-enc-4471</encryption_key>"
                            "<encryption_iv>Iv-enc-9913</encryption_iv></security>"
                            "<typed type=\"int\">7</typed><flag type=\"bool\" default=\"true\">"
                            "</flag>";

std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]{}\"% ", out);
    return out;
}
} // namespace

class AdminConfig : public AdminSocket
{
protected:
    std::string configPath() const { return dir() / "sorvane.xml"; }
    std::string configText() const { return daemon_test::slurp(configPath()); }
    Poco::AutoPtr<Poco::Util::XMLConfiguration> config() const
    {
        return new Poco::Util::XMLConfiguration(configPath());
    }
    std::string uiconfig(const std::string& rest) const
    {
        return dir() / ("www/vistrel/dist/uiconfig/" + rest);
    }

    /// Nothing was answered to the commands before: the next answer is this probe's.
    static void expectNoAnswer(RawClient& raw, const std::string& what)
    {
        EXPECT_EQ("active_docs_count 0", ask(raw, "active_docs_count")) << what;
    }

    /// A login at the admin files with these credentials gets the admin cookie.
    bool logsIn(const std::string& user, const std::string& password) const
    {
        const std::string answer = ask(get(Script, basic(user, password)));
        return answer.find("HTTP/1.1 200") == 0 && header(answer, "Set-Cookie").find("jwt=") == 0;
    }
};

TEST_F(AdminConfig, GetConfigAnswersTypedValuesWithSecretsMasked)
{
    startWith(AdminConsole, Monitors + Secrets);
    auto raw = authenticated();

    EXPECT_EQ("settings {\"admin_console.username\":\"admin\"}",
              ask(*raw, "getConfig admin_console.username"));
    EXPECT_EQ("settings {\"admin_console\":null,\"admin_console.password\":\"********\","
              "\"flag\":true,\"no.such.key\":null,\"security.encryption_iv\":\"********\","
              "\"security.encryption_key\":\"********\",\"typed\":7}",
              ask(*raw, "getConfig typed no.such.key admin_console.password flag "
                        "security.encryption_key security.encryption_iv admin_console"));
    EXPECT_EQ("settings {\"monitors.monitor[]\":[{\"allow\":true,\"desc\":\"first\","
              "\"value\":\"ws://127.0.0.1:1/a\"},{\"value\":\"ws://127.0.0.1:1/b\"}],"
              "\"none[]\":[]}",
              ask(*raw, "getConfig monitors.monitor[] none[]"));

    // A wrong token count is no command.
    raw->send(Frames::make(Text, "getConfig"));
    expectNoAnswer(*raw, "getConfig alone");
    EXPECT_TRUE(waitForLog("未知指令:\"getConfig\""));

    const std::string log = this->log();
    for (const std::string& secret : { Password, std::string("Kq-enc-4471"),
                                       std::string("Iv-enc-9913") })
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

TEST_F(AdminConfig, ANewAdminPasswordIsStoredAsARecordAndWorksAtOnce)
{
    startWith();
    ASSERT_EQ(0, ::chmod(configPath().c_str(), 0640));
    auto raw = authenticated();
    const std::string fresh = "N3w-pass-Zk81";

    EXPECT_EQ("setAdminPasswordOk", ask(*raw, "setAdminPassword root " + fresh));
    const auto file = config();
    EXPECT_EQ("root", file->getString("admin_console.username"));
    EXPECT_FALSE(file->has("admin_console.password"));
    const std::string record = file->getString("admin_console.secure_password");
    EXPECT_EQ(14u + 5 + 1 + 256 + 1 + 256, record.size());
    EXPECT_TRUE(std::regex_match(record, std::regex("pbkdf2\\.sha512\\.10000\\.[0-9a-f]{256}\\."
                                                    "[0-9a-f]{256}")))
        << record;
    EXPECT_EQ("Salt and password hash combination generated using PBKDF2 with SHA512 digest.",
              file->getString("admin_console.secure_password[@desc]"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(configPath().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    EXPECT_EQ("ConfigAuthOk", ask(*raw, "isConfigAuthOk root " + fresh));
    EXPECT_EQ("ConfigAuthWrong", ask(*raw, "isConfigAuthOk admin " + Password));
    EXPECT_EQ("ConfigAuthWrong", ask(*raw, "isConfigAuthOk root " + Password));
    EXPECT_TRUE(logsIn("root", fresh));
    EXPECT_FALSE(logsIn("admin", Password));
    EXPECT_FALSE(logsIn("root", Password));

    raw->send(Frames::make(Text, "isConfigAuthOk root"));
    raw->send(Frames::make(Text, "setAdminPassword x y z"));
    expectNoAnswer(*raw, "wrong token counts");
    EXPECT_EQ(record, config()->getString("admin_console.secure_password"));
    EXPECT_TRUE(waitForLog("未知指令:\"isConfigAuthOk\""));

    const std::string log = this->log();
    for (const std::string& secret : { fresh, Password, record.substr(20, 64),
                                       record.substr(record.size() - 64) })
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

TEST_F(AdminConfig, SetConfigWritesValidKeysAndKeepsMaskedSecrets)
{
    startWith(AdminConsole, Monitors);
    auto raw = authenticated();

    const std::string change
        = "{\"monitors.monitor[]\":[{\"value\":\"ws://127.0.0.1:1/c\",\"allow\":false}],"
          "\"admin_console.password\":\"********\",\"extra.count\":5,"
          "\"extra.db_password\":\"Zq-secret-77\",\"extra.item[@kind]\":\"x\","
          "\"extra.api_password\":\"********\"}";
    EXPECT_EQ("setConfigOk", ask(*raw, "setConfig " + encoded(change)));
    auto file = config();
    EXPECT_EQ("ws://127.0.0.1:1/c", file->getString("monitors.monitor[0]"));
    EXPECT_EQ("false", file->getString("monitors.monitor[0][@allow]"));
    EXPECT_FALSE(file->has("monitors.monitor[0][@desc]"));
    EXPECT_FALSE(file->has("monitors.monitor[1]"));
    EXPECT_EQ(Password, file->getString("admin_console.password")) << "the mask is no value";
    EXPECT_EQ("5", file->getString("extra.count"));
    EXPECT_EQ("Zq-secret-77", file->getString("extra.db_password"));
    EXPECT_EQ("x", file->getString("extra.item[@kind]"));
    EXPECT_FALSE(file->has("extra.api_password")) << "the mask of an absent secret adds nothing";
    EXPECT_EQ("settings {\"extra.db_password\":\"********\"}",
              ask(*raw, "getConfig extra.db_password"));

    EXPECT_EQ("setConfigNothing", ask(*raw, "setConfig no-object-here"));

    // Refused whole: no answer and the file as it was.
    const std::string before = configText();
    const std::string refused[] = {
        "{\"extra.fine\":\"1\",\"bad key\":\"2\"}",
        "{\"extra.fine\":\"1\",\"bad<key\":\"2\"}",
        "{\"1digit\":\"1\"}",
        "{\"extra.list[]\":[{\"value\":\"1\",\"bad attr\":\"2\"}]}",
        "{\"extra.list[]\":[\"no object\"]}",
        "{\"extra.fine\":null}",
        "{\"extra.fine\":",
    };
    for (const std::string& json : refused)
    {
        raw->send(Frames::make(Text, "setConfig " + encoded(json)));
        expectNoAnswer(*raw, json);
    }
    raw->send(Frames::make(Text, "setConfig a b"));
    expectNoAnswer(*raw, "three tokens");
    EXPECT_EQ(before, configText());

    const std::string log = this->log();
    EXPECT_NE(std::string::npos, log.find("setConfig refused, not a configuration key: 'bad key'"));
    EXPECT_EQ(std::string::npos, log.find("Zq-secret-77"));
    EXPECT_EQ(std::string::npos, log.find(Password));
}

TEST_F(AdminConfig, MenusAreReadAndPermissionsWrittenPerDocumentType)
{
    startWith();
    const std::string menu = "{\"menu\":\n[\"file\", \"edit\"]}\n";
    dir().write("www/vistrel/dist/uiconfig/spreadsheet/menubar.json", menu);
    dir().write("www/vistrel/dist/uiconfig/text/perm.json", "{\"old\":true}");
    auto raw = authenticated();

    EXPECT_EQ("getMenu calc " + menu, ask(*raw, "getMenu calc"));
    EXPECT_EQ("getMenuPerm calc {}", ask(*raw, "getMenuPerm calc"));
    EXPECT_EQ("getMenuPerm writer {\"old\":true}", ask(*raw, "getMenuPerm writer"));
    EXPECT_EQ("getMenuError 'draw' is invalid.", ask(*raw, "getMenu draw"));
    EXPECT_EQ("getMenuPermError 'Writer' is invalid.", ask(*raw, "getMenuPerm Writer"));

    const std::string perm = "{\"save\": false, \"print\": [1, 2]}";
    EXPECT_EQ("updateMenuPermOK writer", ask(*raw, "updateMenuPerm writer " + encoded(perm)));
    EXPECT_EQ(perm, daemon_test::slurp(uiconfig("text/perm.json")));
    EXPECT_EQ("getMenuPerm writer " + perm, ask(*raw, "getMenuPerm writer"));

    // Text the web client could not parse is never stored.
    for (const std::string bad : { "{\"save\":", "not json", "[1, 2]" })
        EXPECT_EQ("updateMenuPermError 'writer' perm.json.",
                  ask(*raw, "updateMenuPerm writer " + encoded(bad)))
            << bad;
    EXPECT_EQ(perm, daemon_test::slurp(uiconfig("text/perm.json")));
    // No folder for presentations in this web root.
    EXPECT_EQ("updateMenuPermError 'impress' perm.json.",
              ask(*raw, "updateMenuPerm impress " + encoded(perm)));
    EXPECT_EQ("updateMenuPermError 'draw' is invalid.",
              ask(*raw, "updateMenuPerm draw " + encoded(perm)));

    raw->send(Frames::make(Text, "getMenu calc extra"));
    raw->send(Frames::make(Text, "updateMenuPerm writer"));
    expectNoAnswer(*raw, "wrong token counts");
}
