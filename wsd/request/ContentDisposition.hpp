// The "Content-Disposition" value that offers a file for saving under its name.
#pragma once

#include <string>

namespace ContentDisposition
{
/// The name as it may stand between quotes: no quote, backslash, CR, LF or other control
/// character.
std::string quotable(const std::string& name);

/// "attachment", with filename="<quotable name>" when anything of the name is left.
std::string attachment(const std::string& name);
} // namespace ContentDisposition
