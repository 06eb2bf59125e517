/*
 * Carries a new certificate, key or CA from upload to installation over several admin commands.
 * What links the commands is on disk: a checked file waits beside its configured path as ".new", a
 * key that still needs its password as ".password". ensureSSLPasswordConfirm() turns the second
 * into the first and sends back the encrypted password, setSSLSecurePassword() writes such a text
 * into the configuration file, and replaceNewSSLFiles() reads it from there to test the set before
 * the files are swapped. The password must therefore be stored before the replacement is asked
 * for.
 */
#include "TlsCommands.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "AdminSocketHandler.hpp"
#include "Crypto.hpp"
#include "Log.hpp"
#include "QuilixConfig.hpp"
#include "ReceiveFile.hpp"
#include "StartupSettings.hpp"
#include "TlsFileCheck.hpp"
#include "TlsFileSet.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr const char* PendingSuffix = ".password";

// A missing setting becomes an empty path, which the callers take as "not configured"; they must
// test for it before they append a suffix.
std::string configuredPath(const std::string& key)
{
    try
    {
        return ZORVWSD::getPathFromConfig(key);
    }
    catch (const Poco::NotFoundException&)
    {
        return std::string();
    }
}

TlsPaths configuredPaths()
{
    return { configuredPath("ssl.cert_file_path"), configuredPath("ssl.key_file_path"),
             configuredPath("ssl.ca_file_path") };
}

bool exists(const std::string& path)
{
    // The error code keeps a failed lookup from throwing; it counts as absent. A dangling link
    // counts as present, since links are not followed.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

/// Removes the upload however the check ends: a key must not stay behind in it.
class UploadConsumed
{
public:
    explicit UploadConsumed(ReceiveFile& receiver)
        : _receiver(receiver)
    {
    }
    ~UploadConsumed() { _receiver.deleteWorkDir(); }
    UploadConsumed(const UploadConsumed&) = delete;
    UploadConsumed& operator=(const UploadConsumed&) = delete;

private:
    ReceiveFile& _receiver;
};

void checkSSLFile(AdminSocketHandler& handler, const std::string& type)
{
    ReceiveFile& receiver = handler.getFileReceiver();
    // Made before the checks, so that its destructor runs on each way out, also when parking
    // throws.
    const UploadConsumed consumed(receiver);
    const std::string upload = receiver.getFilePath();
    const TlsPaths paths = configuredPaths();

    // 0 is valid, 1 invalid, 2 a key that wants a password. Starting at 1 makes an unknown type
    // end as invalid.
    int code = 1;
    std::string target;
    if (type == "cert" || type == "ca")
    {
        target = type == "cert" ? paths.cert : paths.ca;
        code = TlsFileCheck::certFileValid(upload);
    }
    else if (type == "key")
    {
        target = paths.key;
        // Tried with an empty password: an unencrypted RSA key gives 0, an encrypted one normally
        // 2.
        code = TlsFileCheck::privateKeyValid(upload, std::string());
    }
    else
        LOG_WRN("TLS file check of an unknown type.");

    if (code != 1 && target.empty())
    {
        // Parked as ".new" it would land in the server's working directory.
        LOG_WRN("TLS file refused: no path is configured for the " << type);
        code = 1;
    }

    if (code == 1)
        handler.sendTextFrame("checkSSLFileInvalid");
    else if (code == 2)
    {
        // Not yet ".new": replaceNewSSLFiles() must not pick up a key whose password is
        // unconfirmed.
        TlsFileSet::park(upload, target + PendingSuffix, TlsFileSet::KeyMode);
        handler.sendTextFrame("checkSSLFileRequestPassword");
    }
    else
    {
        const bool key = type == "key";
        TlsFileSet::park(upload, target + ".new",
                         key ? TlsFileSet::KeyMode : TlsFileSet::CertMode);
        handler.sendTextFrame("checkSSLFileValid");
        if (key)
            handler.sendTextFrame("checkSSLFileNoPassword");
    }
}

void ensureSSLPasswordConfirm(AdminSocketHandler& handler, const std::string& token)
{
    const std::string key = configuredPath("ssl.key_file_path");
    const std::string pending = key + PendingSuffix;
    // Without a pending key there is nothing to confirm, and no answer is sent.
    if (key.empty() || !exists(pending))
        return;

    std::string password;
    bool decoded = true;
    try
    {
        // The password arrives percent-encoded, so that it fits into one token: "a%20b" is "a b".
        // Text that does not decode is answered like a wrong password.
        Poco::URI::decode(token, password);
    }
    catch (const Poco::Exception&)
    {
        decoded = false;
    }
    if (!decoded || TlsFileCheck::privateKeyValid(pending, password) != 0)
    {
        // The pending file stays, so another password can be tried until the command
        // cancelSSLPasswordConfirm removes it.
        handler.sendTextFrame("checkSSLFilePasswordIncorrect");
        return;
    }

    // A rename within one directory, which replaces a key parked earlier. If it fails it throws,
    // and neither success message is sent.
    std::filesystem::rename(pending, key + ".new");
    handler.sendTextFrame("checkSSLFileValid");
    handler.sendTextFrame("PrivateKeyPassword:" + TlsCommands::encryptPassword(password));
}

void cancelSSLPasswordConfirm()
{
    const std::string key = configuredPath("ssl.key_file_path");
    if (!key.empty())
        std::filesystem::remove(key + PendingSuffix);
}

void setSSLSecurePassword(const std::string& encrypted)
{
    try
    {
        // Only a trial: the decrypted text is thrown away.
        Util::decryptAES256(encrypted, std::string());
    }
    catch (const std::exception&)
    {
        // Stored, it would stop the server at its next start.
        LOG_ERR("The TLS key password is not stored: the text does not decrypt with the "
                "configured key.");
        return;
    }

    QuilixConfig config(ZORVWSD::ConfigFile);
    // The plain entry goes in the same save that brings the encrypted one.
    config.remove("ssl.password");
    config.setString("ssl.secure_password", encrypted);
    config.saveTo(ZORVWSD::ConfigFile);
    LOG_INF("The TLS key password is stored encrypted; it counts from the next start.");
}

void replaceNewSSLFiles(AdminSocketHandler& handler)
{
    // The password the server will open the key with at its next start.
    const QuilixConfig config(ZORVWSD::ConfigFile);
    std::string password;
    try
    {
        // Loaded from the file afresh, so a password stored by the previous command is already
        // used here. A new encrypted key with the old password still stored ends as Mismatch.
        password = StartupSettings::readSslPrivateKeyPassword(config);
    }
    catch (const std::exception&)
    {
        LOG_ERR("The parked TLS files are not put in place: the stored key password does not "
                "decrypt with the configured key.");
        handler.sendTextFrame("replaceNewSSLFilesMismatch");
        return;
    }

    switch (TlsFileSet::replaceParked(configuredPaths(), password))
    {
        case TlsFileSet::Replacement::Replaced:
            LOG_INF("The parked TLS files are in place; they count from the next start.");
            break;
        case TlsFileSet::Replacement::Mismatch:
            handler.sendTextFrame("replaceNewSSLFilesMismatch");
            break;
        // These two send no message to the console; a failed rename has been logged where it
        // happened.
        case TlsFileSet::Replacement::Nothing:
        case TlsFileSet::Replacement::Failed:
            break;
    }
}
} // namespace

namespace TlsCommands
{
bool run(AdminSocketHandler& handler, const StringVector& tokens)
{
    // The token count is part of the match: "checkSSLFile" without a type is not taken. True means
    // that the command was recognised, not that it succeeded.
    const std::size_t count = tokens.size();
    if (tokens.equals(0, "checkSSLFile") && count == 2)
        checkSSLFile(handler, tokens[1]);
    else if (tokens.equals(0, "removeResidualSSLFiles") && count == 1)
        TlsFileSet::removeParked(configuredPaths());
    else if (tokens.equals(0, "ensureSSLPasswordConfirm") && count == 2)
        ensureSSLPasswordConfirm(handler, tokens[1]);
    else if (tokens.equals(0, "cancelSSLPasswordConfirm") && count == 1)
        cancelSSLPasswordConfirm();
    else if (tokens.equals(0, "setSSLSecurePassword") && count == 2)
        setSSLSecurePassword(tokens[1]);
    else if (tokens.equals(0, "replaceNewSSLFiles") && count == 1)
        replaceNewSSLFiles(handler);
    else
        return false;
    return true;
}

std::string encryptPassword(const std::string& password)
{
    std::string text = Util::encryptAES256(password, std::string());
    // "ab\ncd\n" becomes "abcd", so the reply with the password stays one line as well.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return c == '\r' || c == '\n'; }),
               text.end());
    return text;
}
} // namespace TlsCommands
