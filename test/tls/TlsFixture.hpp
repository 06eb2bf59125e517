// Generated self-signed certificates and a bounded run of the openssl command line.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

class TlsTempDir
{
public:
    TlsTempDir()
    {
        char pattern[] = "/tmp/sorvane-tls-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("mkdtemp failed");
        _path = made;
    }
    ~TlsTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TlsTempDir(const TlsTempDir&) = delete;
    TlsTempDir& operator=(const TlsTempDir&) = delete;

    std::string operator/(const std::string& name) const { return _path + '/' + name; }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

struct CommandResult
{
    int status = -1;
    std::string output;
};

/// Runs a shell command (stdin from the file, else /dev/null; stderr joined) for at most
/// 20 seconds.
inline CommandResult runCommand(const std::string& command, const std::string& input = "/dev/null")
{
    CommandResult result;
    const std::string bounded = "timeout -k 2 20 " + command + " <" + input + " 2>&1";
    FILE* pipe = ::popen(bounded.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> buf;
    std::size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        result.output.append(buf.data(), got);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// A self-signed certificate for "localhost" and 127.0.0.1, with a plain and a
/// pass-phrase protected copy of its key, and a second, unrelated key.
class TestCertificate
{
public:
    static constexpr const char* KeyPassword = "s3cret-phrase";

    TestCertificate()
    {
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
    const TlsTempDir& dir() const { return _dir; }

private:
    static void run(const std::string& command)
    {
        const CommandResult result = runCommand(command);
        if (result.status != 0)
            throw std::runtime_error("'" + command + "' failed: " + result.output);
    }

    TlsTempDir _dir;
};
