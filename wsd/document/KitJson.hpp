// The JSON bodies of kit messages that the server reads: a command's result, the command
// values' name and the cursor's rectangle. Bad JSON is an answer here, never an exception.
#pragma once

#include <array>
#include <string>

namespace KitJson
{
// Thread: any; a value.
struct CommandResult
{
    /// The text holds a '{' where the JSON begins.
    bool hasJson = false;
    /// The JSON was read as an object.
    bool readable = false;
    /// A ".uno:Save" result; an unreadable text that names ".uno:Save" counts as one.
    bool isSave = false;
    /// "success" read as the text "true".
    bool success = false;
    /// The "value" of a "result" object of type "string".
    std::string result;
};

/// The body of "unocommandresult:" from its first '{'.
CommandResult readCommandResult(const std::string& text);

/// The "commandName" of "commandvalues:" (empty when absent); false when the JSON from the
/// first '{' is unreadable. No '{' reads as true with an empty name.
bool readCommandName(const std::string& text, std::string& name);

/// The "rectangle" of "invalidatecursor:" from the first '{' of its first line as x, y, width
/// and height: at least three comma-separated pieces, x and y 32-bit integers (width and
/// height 0 unless a fourth piece is there). False when any of it cannot be read.
bool readCursorRectangle(const std::string& firstLine, std::array<int, 4>& rectangle);
} // namespace KitJson
