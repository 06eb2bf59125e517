// Generated TLS files for the tests of the admin console's TLS commands: a self-signed RSA
// certificate (and a renewed one) with its key in plain, traditional-encrypted and
// PKCS#8-encrypted form, an EC key, an unrelated RSA key and certificate, a CA with a leaf it
// issued twice (its key also encrypted), and a text file.
#pragma once

#include <stdexcept>
#include <string>

#include "TempDir.hpp"
#include "TestCertificate.hpp"

class TlsKeyMaterial
{
public:
    static constexpr const char* Password = "k3y pass+%phrase";

    TlsKeyMaterial()
    {
        if (_dir.path().empty())
            throw std::runtime_error("mkdtemp failed");
        _dir.write("password", std::string(Password) + '\n');
        selfSigned("rsa", "localhost");
        selfSigned("other", "other.example");
        testcert::run("openssl req -x509 -new -key " + key() + " -days 3 -subj /CN=localhost -out "
                      + renewedCert());
        encrypt(key(), "-traditional", encryptedKey());
        encrypt(key(), "", encryptedPkcs8Key());
        testcert::run("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out "
                      + ecKey());
        encrypt(ecKey(), "", encryptedEcKey());
        testcert::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca"
                      " -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign -keyout "
                      + _dir / "ca-key.pem" + " -out " + caCert());
        testcert::run("openssl req -new -newkey rsa:2048 -nodes -subj /CN=leaf -keyout " + leafKey()
                      + " -out " + _dir / "leaf.csr");
        testcert::run("openssl x509 -req -days 2 -in " + _dir / "leaf.csr" + " -CA " + caCert()
                      + " -CAkey " + _dir / "ca-key.pem" + " -CAcreateserial -out " + leafCert());
        testcert::run("openssl x509 -req -days 3 -in " + _dir / "leaf.csr" + " -CA " + caCert()
                      + " -CAkey " + _dir / "ca-key.pem" + " -CAcreateserial -out "
                      + renewedLeafCert());
        encrypt(leafKey(), "-traditional", encryptedLeafKey());
        _dir.write("text.pem", "not a certificate\n");
    }

    /// The plain key encrypted with the pass phrase (which the file gives, so it may hold any
    /// byte but a line break); returns out.
    std::string encryptWith(const std::string& passphrase, const std::string& out) const
    {
        const std::string file = _dir.write("phrase", passphrase + '\n');
        testcert::run("openssl pkey -in " + key() + " -aes256 -passout file:" + file + " -out "
                      + out);
        return out;
    }

    const TempDir& dir() const { return _dir; }
    std::string cert() const { return _dir / "rsa.pem"; }
    /// A second certificate of the same key.
    std::string renewedCert() const { return _dir / "rsa-renewed.pem"; }
    /// Traditional "RSA PRIVATE KEY" form.
    std::string key() const { return _dir / "rsa-key.pem"; }
    std::string encryptedKey() const { return _dir / "rsa-key-enc.pem"; }
    std::string encryptedPkcs8Key() const { return _dir / "rsa-key-enc8.pem"; }
    std::string ecKey() const { return _dir / "ec-key.pem"; }
    std::string encryptedEcKey() const { return _dir / "ec-key-enc.pem"; }
    std::string otherCert() const { return _dir / "other.pem"; }
    std::string otherKey() const { return _dir / "other-key.pem"; }
    std::string caCert() const { return _dir / "ca.pem"; }
    std::string leafCert() const { return _dir / "leaf.pem"; }
    std::string leafKey() const { return _dir / "leaf-key.pem"; }
    std::string encryptedLeafKey() const { return _dir / "leaf-key-enc.pem"; }
    /// A second certificate of the leaf's key from the CA.
    std::string renewedLeafCert() const { return _dir / "leaf-renewed.pem"; }
    std::string text() const { return _dir / "text.pem"; }
    std::string missing() const { return _dir / "no-such-file.pem"; }

private:
    void selfSigned(const std::string& name, const std::string& commonName)
    {
        testcert::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + commonName
                      + " -keyout " + _dir / (name + "-key.pem") + " -out "
                      + _dir / (name + ".pem"));
        testcert::run("openssl rsa -traditional -in " + _dir / (name + "-key.pem") + " -out "
                      + _dir / (name + "-key.tmp") + " && mv " + _dir / (name + "-key.tmp") + " "
                      + _dir / (name + "-key.pem"));
    }

    void encrypt(const std::string& in, const std::string& form, const std::string& out) const
    {
        const std::string command = form.empty() ? "openssl pkey" : "openssl rsa " + form;
        testcert::run(command + " -in " + in + " -aes256 -passout file:" + _dir / "password"
                      + " -out " + out);
    }

    TempDir _dir;
};
