// The media types of the document and image formats the server hands out, by file extension
// as written (lower case).
#pragma once

#include <string>
#include <unordered_map>

namespace Util
{
/// Filled once by the first caller; concurrent first callers wait for it.
const std::unordered_map<std::string, std::string>& documentMediaTypes();
} // namespace Util
