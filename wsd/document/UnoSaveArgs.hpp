// The argument object of the kit's save command.
#pragma once

#include <string>

namespace UnoSaveArgs
{
/// The JSON object, byte for byte: only the flags that are set, DontTerminateEdit first, no
/// blanks; "{}" with neither.
std::string object(bool dontTerminateEdit, bool dontSaveIfUnmodified);
} // namespace UnoSaveArgs
