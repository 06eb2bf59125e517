// Outside texts (a storage host's names, URLs and reasons) made fit for a client's message.
#pragma once

#include <cstddef>
#include <string>

namespace ClientText
{
/// The text as one line of valid UTF-8 of at most maxBytes: each byte that begins no valid
/// character becomes U+FFFD, each control character (C0, DEL, C1, U+2028, U+2029) a blank,
/// and a text too long is cut after its last whole character that fits.
// Thread: any; pure.
std::string oneLine(const std::string& text, std::size_t maxBytes);

} // namespace ClientText
