// Generated self-signed certificates for the TLS tests.
#pragma once

#include <stdexcept>
#include <string>

#include "RunCommand.hpp"
#include "TempDir.hpp"

/// A self-signed certificate for "localhost" and 127.0.0.1, with a plain and a
/// pass-phrase protected copy of its key, and a second, unrelated key.
class TestCertificate
{
public:
    static constexpr const char* KeyPassword = "s3cret-phrase";

    TestCertificate()
    {
        if (_dir.path().empty())
            throw std::runtime_error("mkdtemp failed");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
            " -keyout "
            + key() + " -out " + cert());
        run("openssl pkey -in " + key() + " -aes256 -passout pass:" + KeyPassword + " -out "
            + encryptedKey());
        run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out "
            + otherKey());
    }

    std::string cert() const { return _dir / "cert.pem"; }
    std::string key() const { return _dir / "key.pem"; }
    std::string encryptedKey() const { return _dir / "key-encrypted.pem"; }
    std::string otherKey() const { return _dir / "other-key.pem"; }
    std::string missing() const { return _dir / "no-such-file.pem"; }
    const TempDir& dir() const { return _dir; }

private:
    static void run(const std::string& command)
    {
        const CommandResult result = runCommand(command);
        if (result.status != 0)
            throw std::runtime_error("'" + command + "' failed: " + result.output);
    }

    TempDir _dir;
};
