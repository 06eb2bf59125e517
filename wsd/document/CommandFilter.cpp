/*
 * Decides from a command's first line and a set of rights whether it may go on. allows() splits
 * the line at spaces and settles downloads and text selection by the WOPI flags before it looks at
 * the read-only state. "saveas" must pass mayChangeStorage and, in a read-only view, the short
 * list of allowedWhenReadOnly too. No state is kept between calls.
 */
#include "CommandFilter.hpp"

#include "Log.hpp"
#include "Protocol.hpp"
#include "StringVector.hpp"

namespace
{
bool allowsDownload(const StringVector& tokens, const CommandRights& rights)
{
    std::string id;
    if (tokens.size() < 3 || !ZORVProtocol::getTokenString(tokens[2], "id", id))
    {
        LOG_WRN("No value of id in downloadas message");
        return false;
    }
    // A WOPI flag counts only together with hasWopiInfo, and here only for the ids "print" and
    // "export"; another id passes.
    if (id == "print" && rights.hasWopiInfo && rights.disablePrint)
    {
        LOG_WRN("WOPI host has disabled print for this session");
        return false;
    }
    if (id == "export" && rights.hasWopiInfo && rights.disableExport)
    {
        LOG_WRN("WOPI host has disabled export for this session");
        return false;
    }
    return true;
}

/// What a read-only view may still send.
bool allowedWhenReadOnly(const StringVector& tokens, const CommandRights& rights)
{
    // What is not named here is refused, so a new command stays blocked in read-only views until
    // it is added.
    const std::string command = tokens[0];
    if (command == "userinactive" || command == "useractive" || command == "saveas")
        return true;
    if (command == "setpage")
        return tokens.size() >= 2;
    if (command != "uno" || tokens.size() < 2)
        return false;
    const std::string uno = tokens[1];
    if (uno == ".uno:ExecuteSearch")
        return true;
    return rights.allowEditComment
           && (uno == ".uno:EditAnnotation" || uno == ".uno:InsertAnnotation"
               || uno == ".uno:DeleteAnnotation");
}
} // namespace

namespace CommandFilter
{
bool allows(const std::string& firstLine, const CommandRights& rights)
{
    const StringVector tokens = Util::tokenize(firstLine, ' ');
    const std::string command = tokens[0];

    if (command == "downloadas")
        return allowsDownload(tokens, rights);

    if (command == "gettextselection" || command == ".uno:Copy")
    {
        if (rights.hasWopiInfo && rights.disableCopy)
        {
            LOG_WRN("WOPI host has disabled copying from the document");
            return false;
        }
        return true;
    }

    if (command == "saveas" && !mayChangeStorage(command, rights))
        return false;

    if (rights.readOnly)
        return allowedWhenReadOnly(tokens, rights);
    return true;
}

// Without WOPI information the outcomes differ: "renamefile" is refused, while "saveas" passes. A
// document owner with a read-only view may still run "versionrestore", but not "savetostorage".
bool mayChangeStorage(const std::string& command, const CommandRights& rights)
{
    const bool writable = !rights.readOnly;
    bool allowed = true;
    if (command == "renamefile")
        allowed = writable && rights.hasWopiInfo && rights.userCanRename && rights.supportsRename;
    else if (command == "saveas")
        allowed = !rights.hasWopiInfo || !rights.userCanNotWriteRelative;
    else if (command == "savetostorage" || command == "setmodified")
        allowed = writable;
    else if (command == "versionrestore")
        allowed = writable || rights.isDocumentOwner;

    if (!allowed)
        LOG_WRN("The session may not change the stored document: " << command << " refused.");
    return allowed;
}
} // namespace CommandFilter
