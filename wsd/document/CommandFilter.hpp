// Which client commands a view may send on: the WOPI host's print, export and copy flags, the
// read-only state, and the rights that commands changing the stored document need.
#pragma once

#include <string>

// Thread: any; a value.
struct CommandRights
{
    /// The session has WOPI file information; the flags below come from it.
    bool hasWopiInfo = false;
    bool disablePrint = false;
    bool disableExport = false;
    bool disableCopy = false;
    bool userCanRename = false;
    bool supportsRename = false;
    bool userCanNotWriteRelative = false;
    bool readOnly = false;
    bool allowEditComment = false;
    bool isDocumentOwner = false;
};

namespace CommandFilter
{
/// Whether a command of the filtered list may reach the kit; the first line is enough. The
/// WOPI refusals are logged as warnings, a read-only refusal is silent.
bool allows(const std::string& firstLine, const CommandRights& rights);

/// Whether a command that changes the stored document ("renamefile", "saveas",
/// "savetostorage", "setmodified", "versionrestore") may run; true for every other word.
bool mayChangeStorage(const std::string& command, const CommandRights& rights);
} // namespace CommandFilter
