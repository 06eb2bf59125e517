// What a session may do with its document, from the storage's file information: "perm:",
// "filemode:", the owner and the "wopi: " information message for a WOPI host's client.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

class ClientSession;
class WopiFileInfo;

// Stateless; runs on the broker thread, which owns the session.
namespace SessionPermissions
{
/// Owner only with a user id that the storage names as owner; two empty ids never match.
bool isDocumentOwner(const std::string& userId, const std::string& ownerId);

/// The user extra information from its first brace as an object; null when there is none.
/// Throws the parser's exception for text that is no JSON object.
Poco::JSON::Object::Ptr parseUserExtraInfo(const std::string& text);

/// A WOPI session: writable when the host lets the user write an editable type, else read-only.
void applyWopiReadOnly(ClientSession& session, bool userCanWrite, const std::string& extension);
/// A local session: read-only only for a view-only type; "filemode:" for both kinds.
void applyLocalReadOnly(ClientSession& session, const std::string& extension);

/// The "wopi: " JSON, keys in ascending order; marks print and export hidden in info when the
/// host disables them and rewrites an http origin to https behind TLS.
std::string wopiInfoJson(WopiFileInfo& info, const std::string& fileName, bool tls,
                         bool documentOwner, const Poco::JSON::Object::Ptr& userExtraInfo);
} // namespace SessionPermissions
