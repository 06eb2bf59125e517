#include <gtest/gtest.h>

#include "AdminCommands.hpp"
#include "AdminIntake.hpp"

namespace
{
std::vector<char> bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}
} // namespace

TEST(AdminIntake, TheCommandLineIsTheFirstLineSplitAtBlanks)
{
    const struct
    {
        std::string payload;
        std::vector<std::string> tokens;
    } cases[] = {
        { "documents", { "documents" } },
        { "   documents   ", { "documents" } },
        { "documents\nkill 1", { "documents" } },
        { "set  a=1   b=2", { "set", "a=1", "b=2" } },
        { "", {} },
        { "    ", {} },
        { "\nversion", {} },
    };
    for (const auto& c : cases)
    {
        const StringVector tokens = AdminIntake::tokens(AdminIntake::commandLine(bytes(c.payload)));
        ASSERT_EQ(c.tokens.size(), tokens.size()) << c.payload;
        for (std::size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(c.tokens[i], tokens[i]) << c.payload;
    }
}

TEST(AdminIntake, SecretsAreLoggedByTheirFirstWordOnly)
{
    const struct
    {
        std::string text;
        std::string logged;
    } cases[] = {
        { "auth jwt=abc.def.ghi", "auth" },
        { "  auth jwt=abc", "auth" },
        { "isConfigAuthOk admin pw", "isConfigAuthOk" },
        { "setAdminPassword admin pw", "setAdminPassword" },
        { "ensureSSLPasswordConfirm pw", "ensureSSLPasswordConfirm" },
        { "setSSLSecurePassword pw", "setSSLSecurePassword" },
        { "setConfig %7B%22a%22%3A1%7D", "setConfig" },
        { "settings {\"ssl.secure_password\":\"pw\"}", "settings" },
        { "PrivateKeyPassword:pw", "PrivateKeyPassword:" },
        // Others are shown whole.
        { "settings mem_stats_size=100 ", "settings mem_stats_size=100 " },
        { "authx jwt=1", "authx jwt=1" },
        { "documents", "documents" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.logged, AdminIntake::loggable(c.text)) << c.text;
}

TEST(AdminCommands, NumbersAreReadAsTheLibraryReadsThem)
{
    const struct
    {
        std::string text;
        bool ok;
        int value;
        std::string failure;
    } cases[] = {
        { "12", true, 12, "" },
        { "12abc", true, 12, "" },
        { " -5", true, -5, "" },
        { "+7", true, 7, "" },
        { "abc", false, 0, "invalid argument" },
        { "", false, 0, "invalid argument" },
        { "99999999999", false, 0, "out of range" },
    };
    for (const auto& c : cases)
    {
        int value = 0;
        std::string failure;
        EXPECT_EQ(c.ok, AdminCommands::parseInt(c.text, value, failure)) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(c.value, value) << c.text;
        }
        EXPECT_EQ(c.failure, failure) << c.text;
    }
}
