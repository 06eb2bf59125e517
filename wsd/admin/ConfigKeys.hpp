// Configuration keys as the admin console reads and writes them: which are secret, which may be
// written, their typed values, and the menu folder of a document type.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

namespace Poco
{
namespace Util
{
class AbstractConfiguration;
} // namespace Util
} // namespace Poco

// Thread: any; pure functions.
namespace ConfigKeys
{
/// What "getConfig" shows instead of a secret and what "setConfig" takes as "unchanged".
extern const char* const Mask;

/// A dotted name of elements [A-Za-z_][A-Za-z0-9_-]*, each with an optional "[n]", the whole
/// with an optional "[@attribute]" at its end: a key that the XML file can hold.
bool isValidKey(const std::string& key);

/// One element or attribute name as isValidKey allows it.
bool isValidName(const std::string& name);

/// Passwords (any key whose last element or attribute names one, in any case) and the
/// encryption key and IV of the security section.
bool isSecret(const std::string& key);

/// Puts the key's typed value (by its "[@type]", else by its text) into object under key; false
/// when the key is absent, has elements below it, or its value does not convert.
bool convertToJson(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                   Poco::JSON::Object& object);

/// The menu folder of an application word ("writer" is "text"); empty for any other word.
std::string getDocType(const std::string& application);
} // namespace ConfigKeys
