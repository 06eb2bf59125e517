// What the admin console checks of a TLS file before it parks or installs it: a PEM certificate,
// a PEM RSA private key and whether its password opens it, and whether a certificate, its key
// and a CA make a set the server can start with.
#pragma once

#include <string>

// Thread: any; nothing is shared (the pass phrase travels in the callback's user data).
namespace TlsFileCheck
{
/// The pass phrase a key check offers, and whether the key asked for one.
struct KeyPassword
{
    const std::string& tried;
    bool asked;
};

/// 0 when the file holds a PEM X.509 certificate; 1 when not, also when it cannot be opened.
int certFileValid(const std::string& path);

/// 0 when the file holds a PEM RSA private key that opens with the password; 2 when the key
/// asked for a password that did not open it; 1 otherwise (no RSA key in PEM form, or no file).
int privateKeyValid(const std::string& path, const std::string& password);

/// The TLS library's pass-phrase callback; userData is a KeyPassword. Copies at most size - 1
/// bytes, always terminated, and returns their count.
int passwordCB(char* buffer, int size, int flag, void* userData);

/// Why the certificate, the key opened with the password and, unless caPath is empty, the CA
/// certificates do not belong together; empty when they do.
std::string setMismatch(const std::string& certPath, const std::string& keyPath,
                        const std::string& password, const std::string& caPath);
} // namespace TlsFileCheck
