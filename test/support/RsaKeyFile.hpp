// RSA key files made with the openssl command, for tests of signatures and proof keys.
#pragma once

#include <string>

#include "RunCommand.hpp"

/// Writes a 2048-bit RSA private key (PEM, the traditional RSA form) to the path; true on success.
inline bool makeRsaKeyFile(const std::string& path)
{
    return runCommand("openssl genrsa -traditional -out '" + path + "' 2048").status == 0;
}

/// Writes the public half of the private key file at keyPath to pubPath (PEM); true on success.
inline bool makePublicKeyFile(const std::string& keyPath, const std::string& pubPath)
{
    return runCommand("openssl rsa -in '" + keyPath + "' -pubout -out '" + pubPath + "'").status
           == 0;
}

/// The modulus of the private key file as openssl prints it: upper-case hexadecimal.
inline std::string rsaModulusHex(const std::string& keyPath)
{
    std::string out = runCommand("openssl rsa -in '" + keyPath + "' -noout -modulus").output;
    const std::string prefix = "Modulus=";
    if (out.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    out = out.substr(prefix.size());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
