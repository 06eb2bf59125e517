// The built-in configuration defaults: the lowest layer, so every key in it always has a value.
#pragma once

#include <map>
#include <string>

namespace ConfigDefaults
{
/// The table of built-in defaults (89 keys).
const std::map<std::string, std::string>& getDefaults();
} // namespace ConfigDefaults
