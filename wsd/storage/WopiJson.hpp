// Lookups of WOPI host answers that forgive a key's case and small misspellings.
#pragma once

#include <cstdint>
#include <string>

#include <Poco/JSON/Object.h>

namespace Wopi
{
/// The member name that stands for key: the exact name when present, else the nearest name
/// that differs only in case or within an edit distance of 2 (ties: the first in the object's
/// order). Empty when none is near enough.
std::string findJSONKey(const Poco::JSON::Object::Ptr& object, const std::string& key);

/// Stores the value of the member that stands for key and returns true; a near miss is used
/// with a warning naming both names. A missing member or a value that does not convert leaves
/// value unchanged and returns false (a missing member logs a warning when warnMissing).
// Thread: any; works on the caller's object.
bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key,
                   std::string& value, bool warnMissing = true);
bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key,
                   std::uint64_t& value, bool warnMissing = true);

/// Reads a member that grants or takes away a permission: a JSON boolean, or the text "true" or
/// "false" in any case, is its value; any other value is taken as leastGranting, with a warning,
/// so that a host's "no" or 1 never grants more than it meant. A missing member leaves value
/// unchanged. Returns whether the member was found.
bool findJSONFlag(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& value,
                  bool leastGranting);
} // namespace Wopi
