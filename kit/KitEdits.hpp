// What an edit or a save line of the server asks of the kit's document: the text that typing
// adds, and whether a save may be skipped for an unmodified document. Pure: lines in, values out.
#pragma once

#include <string>

namespace KitEdits
{
/// The text a "textinput" line (its "text=" value, URI-decoded) or a "key type=input" line
/// (its "char=" code point, as UTF-8) adds; empty for any other line, a key that types no
/// character (char=0, or a code that is no character) or bad encoding. The line is the
/// command without its "child-<sid>" prefix.
std::string typedText(const std::string& line);

/// The name of a "uno" command (".uno:Bold"), empty when the line is no uno command or its
/// name does not start with ".uno:".
std::string unoCommand(const std::string& line);

/// Whether the JSON argument object of ".uno:Save" sets DontSaveIfUnmodified to true; false
/// when the member is absent, not a boolean true, or the text is no JSON object.
bool dontSaveIfUnmodified(const std::string& arguments);

/// The JSON argument object of a "uno .uno:Save" line: everything after ".uno:Save " on its
/// first line; empty when there is none.
std::string saveArguments(const std::string& message);
} // namespace KitEdits
