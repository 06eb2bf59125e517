// The "options=" item of a client's load command: one JSON object, passed on as one token.
#pragma once

#include <string>

namespace LoadOptions
{
enum class Split
{
    None,    ///< The line has no "options=" item.
    Ok,      ///< head holds the line before the item, options the compact object.
    Invalid  ///< The item is no single JSON object, or text follows it.
};

/// Cuts the first "options=" item (standing at the start of a blank-separated word) off the
/// line. The options are written compactly with every blank inside a string escaped, so the
/// kit reads them as one word; nothing may follow the object, so a client cannot append further
/// load items after it.
Split split(const std::string& firstLine, std::string& head, std::string& options);

/// The compact single-word form of a JSON object text; false when it is not exactly one object.
bool compact(const std::string& json, std::string& out);
} // namespace LoadOptions
