#include "QuilixPrivateKeyHandler.hpp"

#include <cerrno>
#include <iostream>
#include <termios.h>

#include "Log.hpp"

namespace Poco
{
namespace Net
{
QuilixPrivateKeyHandler* QuilixPrivateKeyHandler::Newest = nullptr;

QuilixPrivateKeyHandler::QuilixPrivateKeyHandler(const std::string& password, int inputFd)
    : PrivateKeyPassphraseHandler(false)
    , _password(password)
    , _inputFd(inputFd)
{
    Newest = this;
}

QuilixPrivateKeyHandler::~QuilixPrivateKeyHandler()
{
    if (Newest == this)
        Newest = nullptr;
}

void QuilixPrivateKeyHandler::onPrivateKeyRequested(const void*, std::string& privateKey)
{
    if (Newest != this)
        return;

    if (!_password.empty())
    {
        privateKey = _password;
        return;
    }

    // The key is loaded inside the TLS library, which cannot carry an exception: the caller
    // sees the failed load and asks hadNoWayToAsk.
    if (::isatty(_inputFd) != 1)
    {
        LOG_ERR("The private key needs a password: none is configured and standard input is "
                "not a terminal to ask for it.");
        _noWayToAsk = true;
        privateKey.clear();
        return;
    }

    std::cout << "Please enter the private key password: " << std::flush;
    privateKey = readLineFromTerminal();
    std::cout << std::endl;
}

std::string QuilixPrivateKeyHandler::readLineFromTerminal() const
{
    termios saved{};
    const bool haveSettings = ::tcgetattr(_inputFd, &saved) == 0;
    if (haveSettings)
    {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(_inputFd, TCSANOW, &quiet);
    }

    std::string line;
    for (;;)
    {
        char ch;
        const ssize_t got = ::read(_inputFd, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        line += ch;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    if (haveSettings)
        ::tcsetattr(_inputFd, TCSANOW, &saved);
    return line;
}
} // namespace Net
} // namespace Poco
