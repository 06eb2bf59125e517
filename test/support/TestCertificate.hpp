// Generated certificates for the TLS tests: self-signed ones, and a CA that issues host
// certificates for the names it is asked for.
#pragma once

#include <stdexcept>
#include <string>

#include "RunCommand.hpp"
#include "TempDir.hpp"

namespace testcert
{
/// Runs an openssl command; its failure ends the test's set-up.
inline void run(const std::string& command)
{
    const CommandResult result = runCommand(command);
    if (result.status != 0)
        throw std::runtime_error("'" + command + "' failed: " + result.output);
}
} // namespace testcert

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
        testcert::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
            " -keyout "
            + key() + " -out " + cert());
        testcert::run("openssl pkey -in " + key() + " -aes256 -passout pass:" + KeyPassword
                      + " -out " + encryptedKey());
        testcert::run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out "
            + otherKey());
    }

    std::string cert() const { return _dir / "cert.pem"; }
    std::string key() const { return _dir / "key.pem"; }
    std::string encryptedKey() const { return _dir / "key-encrypted.pem"; }
    std::string otherKey() const { return _dir / "other-key.pem"; }
    std::string missing() const { return _dir / "no-such-file.pem"; }
    const TempDir& dir() const { return _dir; }

private:
    TempDir _dir;
};

/// A certificate authority that issues host certificates for the names it is asked for, so a
/// client that trusts it can only tell a wrong host by the certificate's names.
class TestCertificateAuthority
{
public:
    /// A host certificate and its key.
    struct Issued
    {
        std::string cert;
        std::string key;
    };

    TestCertificateAuthority()
    {
        if (_dir.path().empty())
            throw std::runtime_error("mkdtemp failed");
        testcert::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=sorvane-test-ca -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign -keyout "
            + key() + " -out " + cert());
    }

    std::string cert() const { return _dir / "ca.pem"; }
    std::string key() const { return _dir / "ca-key.pem"; }

    /// A host certificate with the common name and, unless empty, the subject alternative
    /// names ("DNS:wrong.example,IP:127.0.0.1"); name tells the files apart.
    Issued issue(const std::string& name, const std::string& commonName,
                 const std::string& altNames)
    {
        const Issued issued{ _dir / (name + ".pem"), _dir / (name + "-key.pem") };
        const std::string request = _dir / (name + ".csr");
        const std::string extensions = _dir / (name + ".ext");
        testcert::run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                      " -subj /CN=" + commonName + " -keyout " + issued.key + " -out " + request);
        testcert::run("printf '%s\\n' 'basicConstraints=CA:FALSE' 'extendedKeyUsage=serverAuth'"
            + (altNames.empty() ? std::string() : " 'subjectAltName=" + altNames + "'") + " > "
            + extensions);
        testcert::run("openssl x509 -req -days 2 -in " + request + " -CA " + cert() + " -CAkey "
            + key() + " -CAcreateserial -extfile " + extensions + " -out " + issued.cert);
        return issued;
    }

private:
    TempDir _dir;
};
