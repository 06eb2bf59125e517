/*
 * Joins fixed pieces of text, with the comma added only when both flags are set, so no combination
 * leaves a stray one.
 */
#include "UnoSaveArgs.hpp"

namespace UnoSaveArgs
{
std::string object(bool dontTerminateEdit, bool dontSaveIfUnmodified)
{
    std::string args = "{";
    if (dontTerminateEdit)
        args += "\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true}";
    if (dontTerminateEdit && dontSaveIfUnmodified)
        args += ',';
    if (dontSaveIfUnmodified)
        args += "\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}";
    args += '}';
    return args;
}
} // namespace UnoSaveArgs
