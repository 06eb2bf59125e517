// A session's "load" command on its way to the kit: the jail's copy of the document is added.
#pragma once

#include <string>

namespace LoadCommand
{
/// Whether the prefixed command ("child-<id> <command>") is a load: its second word is "load".
bool isLoad(const std::string& prefixed);

/// The prefixed load command with " jail=" and " xjail=" after its third word, the words after
/// it following, single blanks between all of them; only the first line is kept.
std::string withJail(const std::string& prefixed, const std::string& jailedUri,
                     const std::string& jailedUriAnonym);
} // namespace LoadCommand
