// The process locale: the language of "LANG" with UTF-8 as its code set.
#pragma once

#include <string>

namespace ServerLocale
{
/// The part of lang before its first "." followed by ".UTF-8".
std::string utf8Name(const std::string& lang);

/// Sets the locale for all categories from "LANG", falling back to en_US.UTF-8, and sets
/// "LC_ALL" to the name the system reports. Failures are warnings only.
void apply();
} // namespace ServerLocale
