// The pass phrase of the storage TLS client's private key.
#pragma once

#include <string>
#include <unistd.h>

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

namespace Poco
{
namespace Net
{
// Thread: the main thread (the client key is loaded during start-up).
class QuilixPrivateKeyHandler : public PrivateKeyPassphraseHandler
{
public:
    /// Without a password, one line is read from inputFd, and only when it is a terminal.
    explicit QuilixPrivateKeyHandler(const std::string& password, int inputFd = STDIN_FILENO);
    ~QuilixPrivateKeyHandler() override;

    void onPrivateKeyRequested(const void* sender, std::string& privateKey) override;

    /// True once a pass phrase was needed with no password and no terminal to ask.
    bool hadNoWayToAsk() const { return _noWayToAsk; }

private:
    /// One whole line, not echoed; the terminal's settings are restored afterwards.
    std::string readLineFromTerminal() const;

    std::string _password;
    int _inputFd;
    bool _noWayToAsk = false;

    /// Every handler alive hears each request; only the newest answers, so a client set up
    /// again asks once.
    static QuilixPrivateKeyHandler* Newest;
};
} // namespace Net
} // namespace Poco
