// The permission filter of a view's editing commands: the WOPI host's print, export and copy
// flags, the read-only view's short list, and the rights of commands that change the stored
// document.
#include <gtest/gtest.h>

#include <string>

#include "../support/LogCapture.hpp"

#include "CommandFilter.hpp"

namespace
{
// Relies on the defaults of CommandRights: not read-only and without WOPI information, so nothing
// is held back.
CommandRights editable() { return CommandRights(); }

// Leaves hasWopiInfo at its default, so a refusal seen with these rights comes from the read-only
// rules and not from the host's flags.
CommandRights readOnly(bool comments = false)
{
    CommandRights rights;
    rights.readOnly = true;
    rights.allowEditComment = comments;
    return rights;
}

// The first three arguments switch something off: wopi(true, false, false) forbids printing and
// permits export and copying. hasWopiInfo is set as well, because the flags are ignored without
// it.
CommandRights wopi(bool print, bool exportFlag, bool copy, bool isReadOnly = false)
{
    CommandRights rights;
    rights.hasWopiInfo = true;
    rights.disablePrint = print;
    rights.disableExport = exportFlag;
    rights.disableCopy = copy;
    rights.readOnly = isReadOnly;
    return rights;
}
} // namespace

// The host's flags are looked at before the read-only list, so a line can be refused in an
// editable view and allowed in a read-only one.
TEST(CommandFilterTest, TheFirstRuleThatAppliesDecides)
{
    struct Case
    {
        const char* line;
        CommandRights rights;
        bool allowed;
        // An empty text does not demand a silent log, only that no refusal by the WOPI host was
        // logged.
        const char* warning;
    };
    // Each flag governs its own commands: id=print passes with export and copying disabled. The id
    // has to follow the name directly, so "downloadas name=a.pdf format=pdf id=print" is refused
    // even in an editable view. For a read-only view some commands need their argument: "setpage
    // page=2" passes while a bare "setpage" does not, and the annotation commands pass only with
    // allowEditComment.
    const Case cases[] = {
        { "downloadas name=a.pdf id=print format=pdf", wopi(true, false, false), false,
          "WOPI host has disabled print for this session" },
        { "downloadas name=a.pdf id=print format=pdf", wopi(false, true, true), true, "" },
        // A read-only view may print what the host lets it print.
        { "downloadas name=a.pdf id=print format=pdf", wopi(false, false, false, true), true, "" },
        { "downloadas name=a.pdf id=print format=pdf", readOnly(), true, "" },
        { "downloadas name=a.pdf id=export format=pdf", wopi(false, true, false), false,
          "WOPI host has disabled export for this session" },
        { "downloadas name=a.pdf id=slideshow format=svg", wopi(true, true, true), true, "" },
        // Without WOPI information the flags mean nothing.
        { "downloadas name=a.pdf id=print format=pdf", [] { CommandRights r; r.disablePrint = true; return r; }(), true, "" },
        { "downloadas id=print name=a.pdf format=pdf", editable(), false,
          "No value of id in downloadas message" },
        { "downloadas name=a.pdf format=pdf id=print", editable(), false,
          "No value of id in downloadas message" },
        { "downloadas", editable(), false, "No value of id in downloadas message" },
        { "gettextselection mimetype=text/plain", wopi(false, false, true), false,
          "WOPI host has disabled copying from the document" },
        { ".uno:Copy", wopi(false, false, true), false,
          "WOPI host has disabled copying from the document" },
        { "gettextselection mimetype=text/plain", readOnly(), true, "" },
        { "uno .uno:ExecuteSearch {}", readOnly(), true, "" },
        { "uno .uno:Bold", readOnly(), false, "" },
        { "uno", readOnly(), false, "" },
        { "uno .uno:InsertAnnotation {}", readOnly(), false, "" },
        { "uno .uno:InsertAnnotation {}", readOnly(true), true, "" },
        { "uno .uno:EditAnnotation {}", readOnly(true), true, "" },
        { "uno .uno:DeleteAnnotation {}", readOnly(true), true, "" },
        { "uno .uno:Bold", readOnly(true), false, "" },
        { "setpage", readOnly(), false, "" },
        { "setpage page=2", readOnly(), true, "" },
        { "key type=input char=97 key=0", readOnly(), false, "" },
        { "requestcvksession", readOnly(), false, "" },
        { "useractive", readOnly(), true, "" },
        { "userinactive", readOnly(), true, "" },
        { "saveas url=x format=pdf", readOnly(), true, "" },
        { "key type=input char=97 key=0", editable(), true, "" },
        { "uno .uno:Bold", editable(), true, "" },
        { "setpage", editable(), true, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // A new capture for each row, so a warning from one row cannot satisfy or spoil the next.
        LogCapture log;
        EXPECT_EQ(c.allowed, CommandFilter::allows(c.line, c.rights));
        // Looks at the first character, which is the terminating zero when no warning is expected.
        if (*c.warning)
            EXPECT_TRUE(log.contains(c.warning)) << log.all();
        else
            EXPECT_FALSE(log.contains("WOPI host has disabled")) << log.all();
    }
}

// mayChangeStorage judges the command's name alone, without its arguments.
TEST(CommandFilterTest, CommandsThatChangeTheStoredDocumentNeedTheirRights)
{
    // Six flags given by position, in the order of the parameters. The fifth one forbids when
    // true, while canRename, supportsRename and owner grant.
    const auto rights = [](bool isReadOnly, bool hasWopi, bool canRename, bool supportsRename,
                           bool cannotWriteRelative, bool owner)
    {
        CommandRights r;
        r.readOnly = isReadOnly;
        r.hasWopiInfo = hasWopi;
        r.userCanRename = canRename;
        r.supportsRename = supportsRename;
        r.userCanNotWriteRelative = cannotWriteRelative;
        r.isDocumentOwner = owner;
        return r;
    };
    struct Case
    {
        const char* command;
        CommandRights rights;
        bool allowed;
    };
    // Rows two to four each spoil one condition of renamefile: a read-only view, no right to
    // rename, or a host without support. Being the owner does not make up for read-only there, nor
    // for savetostorage and setmodified, but it does for versionrestore. saveas ignores read-only
    // and fails on cannotWriteRelative, though only with WOPI information. "uno" passes because it
    // is no storage command; whether a read-only view may run it is decided by allows.
    const Case cases[] = {
        { "renamefile", rights(false, true, true, true, false, false), true },
        { "renamefile", rights(true, true, true, true, false, true), false },
        { "renamefile", rights(false, true, false, true, false, false), false },
        { "renamefile", rights(false, true, true, false, false, false), false },
        { "renamefile", rights(false, false, false, false, false, false), false },
        { "saveas", rights(true, true, false, false, false, false), true },
        { "saveas", rights(false, true, false, false, true, false), false },
        // A conversion's session has no WOPI information and saves as it must.
        { "saveas", rights(false, false, false, false, true, false), true },
        { "savetostorage", rights(false, false, false, false, false, false), true },
        { "savetostorage", rights(true, true, true, true, false, true), false },
        { "setmodified", rights(false, false, false, false, false, false), true },
        { "setmodified", rights(true, false, false, false, false, true), false },
        { "versionrestore", rights(false, false, false, false, false, false), true },
        { "versionrestore", rights(true, true, false, false, false, true), true },
        { "versionrestore", rights(true, true, false, false, false, false), false },
        { "uno", rights(true, true, false, false, true, false), true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.allowed, CommandFilter::mayChangeStorage(c.command, c.rights));
    }

    // saveas goes through the same filter as every forwarded command.
    EXPECT_FALSE(CommandFilter::allows("saveas url=x format=pdf",
                                       rights(false, true, false, false, true, false)));
    // Differs from the refused call above in hasWopiInfo alone, so that flag decides whether the
    // ban on writing beside the document counts.
    EXPECT_TRUE(CommandFilter::allows("saveas url=x format=pdf",
                                      rights(false, false, false, false, true, false)));
}
