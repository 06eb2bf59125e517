// Save-as and rename targets crossing the WOPI boundary in request headers.
#pragma once

#include <string>

namespace Wopi
{
/// True when the text holds a byte below 0x20 or DEL. Such a name is never sent: UTF-7
/// passes CR and LF through, which would split the header that carries it.
// Thread: any; pure.
bool hasControlCharacters(const std::string& text);

/// "." and the extension of the last path element of the name ("." alone when it has none).
std::string defaultTargetName(const std::string& fileName);

/// The UTF-8 name in UTF-7, as WOPI headers carry names ("é.odt" gives "+AOk.odt"); the
/// default target name, with an error logged, when iconv cannot convert it.
std::string toUtf7(const std::string& fileName);
} // namespace Wopi
