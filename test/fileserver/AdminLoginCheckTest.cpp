/*
 * Checks the admin console's login from the stored password to the cookie. Password records are
 * matched first on their own, then through a configuration in which a record takes precedence over
 * a plain password. The PAM conversation is called directly with hand-made messages, so no PAM
 * service is needed. The record constants at the top are shared by the record and configuration
 * tests, and most checks are tables whose case name is printed on failure.
 */
#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <cstdlib>

#include <security/pam_appl.h>

#include "AdminLoginCheck.hpp"

using AdminLoginCheck::RecordMatch;

namespace
{
// hashlib.pbkdf2_hmac('sha512', b'secret', bytes.fromhex('a1b2c3d4e5f60718'), 1000, 64)
const std::string Salt = "a1b2c3d4e5f60718";
// 64 derived bytes make 128 hex digits. Key1 has only 64 digits, and its case still matches, so
// the number of bytes to derive has to follow the key in the record.
const std::string Key1000 = "d730d581788b499af1c136c04f62a35aa66631386b38b891700e137c0c36dce1"
                            "bc277517af32dbde2aa66027155e64c80cc8663b8a795c55397be34af5a3eee7";
// The same with 1 iteration and 32 bytes.
const std::string Key1 = "e56c24d390b64d61987e073ee94bc815aa8793fe1bb93df7134dc758d62f85ce";
// Five parts joined by dots: scheme, digest, iterations, salt, key. It is built from Salt and
// Key1000 during static initialisation, which runs in order of definition within a file, so it
// must stay below them.
const std::string Record = "pbkdf2.sha512.1000." + Salt + '.' + Key1000;

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a plain char can hold. Digits pass through unchanged, so only a to f of a hex
// string change.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct RecordCase
{
    const char* name;
    std::string record;
    std::string password;
    RecordMatch expected;
};
} // namespace

// Separates a record that cannot be used (BadFormat) from a usable one whose key differs
// (NoMatch).
TEST(AdminPasswordRecord, MatchesOnlyWellFormedLowerCaseRecords)
{
    // The salt is decoded to bytes, so its case does not matter, while the key is compared as
    // lower-case hex text. That is why an upper-case key or one with an extra digit gives NoMatch,
    // but a salt of five digits gives BadFormat. The password ends at its first zero byte: the
    // eight bytes "secret\0x" count as "secret". The iteration count must be a whole positive
    // number within a limit: 0, -5, 10000001, 1000x and a value too large for int are all refused.
    const RecordCase cases[] = {
        { "python record", Record, "secret", RecordMatch::Match },
        { "one iteration, short key", "pbkdf2.sha512.1." + Salt + '.' + Key1, "secret",
          RecordMatch::Match },
        { "wrong password", Record, "Secret", RecordMatch::NoMatch },
        { "password past a zero byte", Record, std::string("secret\0x", 8), RecordMatch::Match },
        { "upper-case key", "pbkdf2.sha512.1000." + Salt + '.' + upper(Key1000), "secret",
          RecordMatch::NoMatch },
        { "upper-case salt decodes the same", "pbkdf2.sha512.1000." + upper(Salt) + '.' + Key1000,
          "secret", RecordMatch::Match },
        { "odd key length", Record + "0", "secret", RecordMatch::NoMatch },
        { "four parts", "pbkdf2.sha512.1000." + Key1000, "secret", RecordMatch::BadFormat },
        { "six parts", Record + ".00", "secret", RecordMatch::BadFormat },
        { "sha256", "pbkdf2.sha256.1000." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "other scheme", "scrypt.sha512.1000." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "odd salt", "pbkdf2.sha512.1000.a1b2c." + Key1000, "secret", RecordMatch::BadFormat },
        { "zero iterations", "pbkdf2.sha512.0." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "negative iterations", "pbkdf2.sha512.-5." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "too many iterations", "pbkdf2.sha512.10000001." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "beyond int", "pbkdf2.sha512.99999999999." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "not a number", "pbkdf2.sha512.many." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "digits then text", "pbkdf2.sha512.1000x." + Salt + '.' + Key1000, "secret",
          RecordMatch::BadFormat },
        { "empty", "", "secret", RecordMatch::BadFormat },
    };
    for (const RecordCase& c : cases)
        EXPECT_EQ(c.expected, AdminLoginCheck::matchPbkdf2Record(c.record, c.password)) << c.name;
}

TEST(AdminPasswordRecord, ConstantTimeEqualityIsPlainEquality)
{
    EXPECT_TRUE(AdminLoginCheck::constantTimeEquals("", ""));
    EXPECT_TRUE(AdminLoginCheck::constantTimeEquals("secret", "secret"));
    EXPECT_FALSE(AdminLoginCheck::constantTimeEquals("secret", "secreT"));
    EXPECT_FALSE(AdminLoginCheck::constantTimeEquals("secret", "secret2"));
    EXPECT_FALSE(AdminLoginCheck::constantTimeEquals("", "a"));
    // The explicit length keeps the zero byte in the string. Three bytes against one must differ,
    // so the comparison may not stop at a zero byte as the record's password does.
    EXPECT_FALSE(AdminLoginCheck::constantTimeEquals(std::string("a\0b", 3), "a"));
}

namespace
{
// The keys are written without their "admin_console." prefix, which the loop below adds. A key
// left out of the list is unset, which is not the same as one set to an empty string.
struct ConfigCase
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string user;
    std::string password;
    bool expected;
};
} // namespace

TEST(AdminConfigLogin, ChecksUserThenRecordOrPlainPassword)
{
    // As soon as secure_password is set, it alone decides. With a valid record the plain password
    // "other" is refused, and an empty or malformed record refuses even the correct plain password
    // instead of falling back to it. A missing user name or a missing password also refuses the
    // login.
    const ConfigCase cases[] = {
        { "plain password", { { "username", "admin" }, { "password", "secret" } }, "admin",
          "secret", true },
        { "wrong plain password", { { "username", "admin" }, { "password", "secret" } }, "admin",
          "secre", false },
        { "wrong user", { { "username", "admin" }, { "password", "secret" } }, "Admin", "secret",
          false },
        { "no user configured", { { "password", "secret" } }, "admin", "secret", false },
        { "no password configured", { { "username", "admin" } }, "admin", "secret", false },
        { "record", { { "username", "admin" }, { "secure_password", Record } }, "admin", "secret",
          true },
        { "record wins over plain",
          { { "username", "admin" }, { "secure_password", Record }, { "password", "other" } },
          "admin", "other", false },
        { "empty record with correct plain password",
          { { "username", "admin" }, { "secure_password", "" }, { "password", "secret" } },
          "admin", "secret", false },
        { "bad record with correct plain password",
          { { "username", "admin" }, { "secure_password", "pbkdf2.sha512.x" },
            { "password", "secret" } },
          "admin", "secret", false },
    };
    for (const ConfigCase& c : cases)
    {
        // Each case gets a new configuration, so keys of an earlier case cannot leak into it.
        // MapConfiguration is reference counted, and the AutoPtr takes over the initial reference.
        Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : c.keys)
            config->setString("admin_console." + key, value);
        EXPECT_EQ(c.expected, AdminLoginCheck::isConfigAuthOk(*config, c.user, c.password))
            << c.name;
    }
}

TEST(AdminConfigLogin, WarnsOnlyWhenAPlainPasswordIsAllThereIs)
{
    // One configuration is changed step by step: nothing set gives no warning, a plain password
    // gives one, and adding a record silences it although the plain password is still there.
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    EXPECT_EQ("", AdminLoginCheck::plainPasswordWarning(*config));
    config->setString("admin_console.password", "secret");
    EXPECT_NE("", AdminLoginCheck::plainPasswordWarning(*config));
    EXPECT_EQ(std::string::npos, AdminLoginCheck::plainPasswordWarning(*config).find("secret\""));
    config->setString("admin_console.secure_password", Record);
    EXPECT_EQ("", AdminLoginCheck::plainPasswordWarning(*config));
}

TEST(AdminLoginCookie, StrictSameSiteSecureOnlyWithTlsAndReadableByScript)
{
    const struct
    {
        std::string root;
        bool secure;
        std::string expected;
    } cases[] = {
        { "", false, "jwt=a.b.c; path=/vistrel/dist/; SameSite=Strict" },
        { "/office", true, "jwt=a.b.c; path=/office/vistrel/dist/; SameSite=Strict; secure" },
    };
    for (const auto& c : cases)
    {
        const std::string cookie = AdminLoginCheck::jwtCookie("a.b.c", c.root, c.secure);
        EXPECT_EQ(c.expected, cookie);
        // Without HttpOnly, script in the page can read the token; without an expiry, the cookie
        // lasts only for the browser session.
        EXPECT_EQ(std::string::npos, cookie.find("HttpOnly"));
        EXPECT_EQ(std::string::npos, cookie.find("expires"));
    }
}

TEST(AdminPamConversation, AnswersPasswordPromptsWithThePasswordAndVisibleOnesWithTheUser)
{
    const std::string user = "alice";
    const std::string password = "pw";
    // The credentials hold pointers to the two strings, so both must outlive the conversation
    // calls.
    AdminLoginCheck::PamCredentials credentials { &user, &password };
    const pam_message hidden { PAM_PROMPT_ECHO_OFF, "Password: " };
    const pam_message visible { PAM_PROMPT_ECHO_ON, "login: " };
    const pam_message info { PAM_TEXT_INFO, "hello" };
    const pam_message error { PAM_ERROR_MSG, "oops" };
    const pam_message binary { PAM_BINARY_PROMPT, "" };

    // Answers are matched to messages by index, so the informational messages keep their slots,
    // with a null text.
    const pam_message* messages[] = { &hidden, &visible, &info, &error };
    pam_response* answer = nullptr;
    ASSERT_EQ(PAM_SUCCESS, AdminLoginCheck::pamConversation(4, messages, &answer, &credentials));
    ASSERT_NE(nullptr, answer);
    EXPECT_STREQ("pw", answer[0].resp);
    EXPECT_STREQ("alice", answer[1].resp);
    EXPECT_EQ(nullptr, answer[2].resp);
    EXPECT_EQ(nullptr, answer[3].resp);
    // By PAM's convention the caller frees each text and then the array. Freeing the null entries
    // does nothing, so the loop needs no check.
    for (int i = 0; i < 4; ++i)
        std::free(answer[i].resp);
    std::free(answer);

    // The unsupported message comes second, after a prompt that could be answered. The whole call
    // must still fail and hand out no partial array.
    const pam_message* refused[] = { &hidden, &binary };
    answer = nullptr;
    EXPECT_EQ(PAM_CONV_ERR, AdminLoginCheck::pamConversation(2, refused, &answer, &credentials));
    EXPECT_EQ(nullptr, answer);
    // A count of zero is refused even though the message array itself is valid.
    EXPECT_EQ(PAM_CONV_ERR, AdminLoginCheck::pamConversation(0, messages, &answer, &credentials));
}
