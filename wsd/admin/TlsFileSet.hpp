// The TLS files the admin console parks beside the configured ones and puts in their place:
// P.new waits to replace P, the key's P.password waits for its password, P.bak holds what P
// held before the last replacement.
#pragma once

#include <string>

#include <sys/types.h>

/// The configured certificate, private key and CA paths; an empty one is not configured.
struct TlsPaths
{
    std::string cert;
    std::string key;
    std::string ca;
};

// Thread: the admin thread (the files are the server's; one command at a time works on them).
namespace TlsFileSet
{
/// Private keys are readable by the server's user only.
constexpr mode_t KeyMode = 0600;
constexpr mode_t CertMode = 0644;

enum class Replacement
{
    Nothing,  ///< no file was parked
    Replaced, ///< every parked file is in place, the files it replaced are the backups
    Mismatch, ///< the resulting set would not work; nothing changed
    Failed    ///< a move failed; what was moved is back where it was
};

/// Moves the file to the path with the mode, through a synced file beside it, replacing what
/// is there; throws std::system_error when it cannot.
void park(const std::string& from, const std::string& to, mode_t mode);

/// Removes each configured path's P.new and the key's P.password, where they exist; throws
/// std::filesystem::filesystem_error when one cannot be removed.
void removeParked(const TlsPaths& paths);

/// Puts every parked P.new in place of P, which becomes P.bak, when the certificate, the key
/// (opened with the password) and the CA that would result belong together; all or nothing.
Replacement replaceParked(const TlsPaths& paths, const std::string& password);
} // namespace TlsFileSet
