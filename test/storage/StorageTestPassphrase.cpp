/*
 * Checks where the passphrase of an encrypted private key comes from: the configured password
 * first, else a line typed at a terminal with echo off, else nothing, which hadNoWayToAsk reports.
 * The KeyPassphraseTest cases call the handler directly and give it a descriptor to ask on, either
 * a pseudo-terminal's slave end or a pipe. The StorageKeyTest cases run the same question through
 * configure, with standard input pointed at /dev/null so that they cannot stop and wait for a
 * person.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "../support/TestCertificate.hpp"
#include "../support/WaitFor.hpp"
#include "QuilixPrivateKeyHandler.hpp"
#include "StorageTestFixture.hpp"

namespace
{
/// Both ends of a pseudo-terminal, closed at the end.
class Terminal
{
public:
    Terminal()
    {
        if (::openpty(&_master, &_slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }

    ~Terminal()
    {
        ::close(_master);
        ::close(_slave);
    }

    int master() const { return _master; }
    int slave() const { return _slave; }

    bool echoes() const
    {
        // Zeroed first, so if tcgetattr fails the terminal counts as not echoing.
        termios settings{};
        ::tcgetattr(_slave, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    /// What the terminal has written back so far.
    std::string output() const
    {
        ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
        // The master was made non-blocking above, so once the output is drained read returns -1
        // and the loop ends instead of waiting for more.
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = ::read(_master, buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int _master = -1;
    int _slave = -1;
};

/// Standard input from /dev/null for one scope.
class NoTerminalInput
{
public:
    // The duplicate keeps the original input open while dup2 replaces descriptor 0; the destructor
    // copies it back before closing it. The change holds for the whole process, not just this
    // thread.
    NoTerminalInput()
        : _saved(::dup(STDIN_FILENO))
    {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }

    ~NoTerminalInput()
    {
        ::dup2(_saved, STDIN_FILENO);
        ::close(_saved);
    }

private:
    int _saved;
};
} // namespace

TEST(KeyPassphraseTest, ConfiguredPasswordIsUsedWithoutAsking)
{
    Terminal terminal;
    Poco::Net::QuilixPrivateKeyHandler handler("configured", terminal.slave());
    std::string passphrase;
    // Nothing is typed at this terminal, so a handler that asked in spite of its password would
    // block here.
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ("configured", passphrase);
    EXPECT_FALSE(handler.hadNoWayToAsk());
}

TEST(KeyPassphraseTest, InputThatIsNotATerminalIsNeverRead)
{
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    // The line is waiting in the pipe beforehand, so a handler that read its input would find a
    // passphrase at once.
    ASSERT_EQ(7, ::write(pipeFds[1], "secret\n", 7));

    Poco::Net::QuilixPrivateKeyHandler handler("", pipeFds[0]);
    std::string passphrase;
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ("", passphrase);
    EXPECT_TRUE(handler.hadNoWayToAsk());

    char left[16];
    // All seven bytes, newline included, are still there, which proves that the handler consumed
    // none of them.
    EXPECT_EQ(7, ::read(pipeFds[0], left, sizeof(left)));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(KeyPassphraseTest, TerminalIsAskedForAWholeLineWithoutEcho)
{
    Terminal terminal;
    // The wait below looks for echo going off, which means something only if it was on to begin
    // with.
    ASSERT_TRUE(terminal.echoes());
    Poco::Net::QuilixPrivateKeyHandler handler("", terminal.slave());

    std::string passphrase;
    // The handler blocks until a line arrives, so it runs on its own thread while the test does
    // the typing.
    std::thread asking([&] { handler.onPrivateKeyRequested(nullptr, passphrase); });
    // Typing earlier could let the terminal echo the text before the handler turns echo off, and
    // the check for "horse" would fail.
    ASSERT_TRUE(testsupport::waitFor([&] { return !terminal.echoes(); }));
    const std::string typed = "correct horse battery\n";
    ASSERT_EQ(static_cast<ssize_t>(typed.size()), ::write(terminal.master(), typed.data(), typed.size()));
    // The passphrase is written by the other thread and may be read only after this join.
    asking.join();

    EXPECT_EQ("correct horse battery", passphrase);
    EXPECT_FALSE(handler.hadNoWayToAsk());
    EXPECT_EQ(std::string::npos, terminal.output().find("horse"));
    EXPECT_TRUE(terminal.echoes()) << "the terminal's settings are put back";
}

class StorageKeyTest : public StorageSettings
{
protected:
    std::map<std::string, std::string> encryptedKeySettings() const
    {
        return { { "storage.ssl.enable", "true" },
                 { "ssl.cert_file_path", _certificate.cert() },
                 { "ssl.key_file_path", _certificate.encryptedKey() },
                 { "ssl.ca_file_path", _certificate.cert() } };
    }

    const TestCertificate _certificate;
};

TEST_F(StorageKeyTest, EncryptedClientKeyOpensWithTheConfiguredPassword)
{
    // Must be set before configure, which loads the key. TearDown clears it, so the next test
    // starts without a password.
    ZORVWSD::SSLPrivateKeyPassword = TestCertificate::KeyPassword;
    NoTerminalInput noTerminal;
    EXPECT_NO_THROW(configure(encryptedKeySettings()));
}

TEST_F(StorageKeyTest, StartUpFailsClearlyWithoutPasswordOrTerminal)
{
    NoTerminalInput noTerminal;
    // Expects a std::runtime_error. Poco's exceptions derive from std::exception directly, so one
    // passed on unchanged would miss this handler and fail the test.
    try
    {
        configure(encryptedKeySettings());
        FAIL() << "the key was loaded without its password";
    }
    catch (const std::runtime_error& exc)
    {
        const std::string text = exc.what();
        // The message has to name the key file as well as the reason, so that whoever starts the
        // server knows which key is meant.
        EXPECT_NE(std::string::npos, text.find(_certificate.encryptedKey())) << text;
        EXPECT_NE(std::string::npos, text.find("standard input is not a terminal")) << text;
    }
}
