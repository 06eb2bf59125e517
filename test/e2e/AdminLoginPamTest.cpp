/*
 * Logs into the admin console over HTTP with a real system account, checked through PAM. The
 * fixture prepares the account and the service file before the server starts, and skips the test
 * where the machine does not allow it. The test then requests the admin script twice, with the
 * right and with a wrong password, and compares the answer's status and cookie with what the
 * server logged.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>


#include "WebClientFixture.hpp"

using routing_e2e::header;
using webclient_e2e::Hash;

namespace
{
const std::string PamFile = "/etc/pam.d/sorvane";

using routing_e2e::basic;

// True only for exit status 0. For a pipe that is the status of its last command, so the password
// step below reports on chpasswd and not on echo.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A system account with a password and the PAM service checking it with pam_unix; both made
// by the test and removed after it (a service file that was there stays as it was).
class AdminLoginPam : public WebClientServer
{
protected:
    // Root and the module are checked before anything on the machine is changed. Each flag is set
    // right after the change it stands for, because TearDown also runs when a later step skips the
    // test and must undo just what was made.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "PAM login needs root to add a test account and " << PamFile;
        if (!std::filesystem::exists("/lib/x86_64-linux-gnu/security/pam_unix.so")
            && !std::filesystem::exists("/usr/lib/x86_64-linux-gnu/security/pam_unix.so"))
            GTEST_SKIP() << "pam_unix.so is not installed";
        // The process id keeps test processes running side by side from using the same account
        // name.
        _user = "szpam" + std::to_string(getpid());
        if (!shell("useradd -M -s /usr/sbin/nologin " + _user + " 2>/dev/null"))
            GTEST_SKIP() << "useradd could not add the test account " << _user;
        _addedUser = true;
        if (!shell("echo '" + _user + ":Pam-Pass-42' | chpasswd"))
            GTEST_SKIP() << "chpasswd could not set the test account's password";
        if (!std::filesystem::exists(PamFile))
        {
            std::ofstream(PamFile) << "auth     required pam_unix.so\n"
                                      "account  required pam_unix.so\n";
            _addedService = true;
        }
    }

    void TearDown() override
    {
        WebClientServer::TearDown();
        if (_addedUser)
            shell("userdel " + _user + " 2>/dev/null");
        if (_addedService)
            std::filesystem::remove(PamFile);
    }

    std::string _user;
    bool _addedUser = false;
    bool _addedService = false;
};
} // namespace

TEST_F(AdminLoginPam, SystemAccountsLogInAndWrongPasswordsAreLogged)
{
    startServer("<admin_console><enable>true</enable><enable_pam>true</enable_pam>"
                "</admin_console>",
                { { "admin-bundle.js", "admin" } });
    const std::string script = "/vistrel/" + Hash + "/admin-bundle.js";

    const std::string answer = ask(get(script, basic(_user, "Pam-Pass-42")));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer << log();
    EXPECT_EQ(0u, header(answer, "Set-Cookie").find("jwt="));
    EXPECT_NE(std::string::npos,
              log().find("PAM authentication success for user \"" + _user + "\"."));

    const std::string refused = ask(get(script, basic(_user, "wrong")));
    EXPECT_EQ(0u, refused.find("HTTP/1.1 401\r\n")) << refused;
    EXPECT_EQ("", header(refused, "Set-Cookie"));
    EXPECT_NE(std::string::npos,
              log().find("PAM authentication failure for user \"" + _user + "\"."));
    // The password that was accepted must not show up in the log, even though the login itself is
    // logged.
    EXPECT_EQ(std::string::npos, log().find("Pam-Pass-42"));
    EXPECT_EQ(std::string::npos, log().find("pam_end returned"));
}
