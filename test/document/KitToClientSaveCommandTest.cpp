// The flags of a client's "save" that become the kit's save arguments.
#include <gtest/gtest.h>

#include <string>

#include "ClientCommands.hpp"
#include "StringVector.hpp"

// saveFlag looks for a name at one token index, where token 0 is "save" itself. The flag is 1 if
// that token is absent, has another name or has nothing after "=".
TEST(KitToClientSaveCommandTest, SaveFlagsAreOneUnlessANumberFollowsTheirName)
{
    struct Case
    {
        const char* line;
        int dontTerminateEdit;
        int dontSaveIfUnmodified;
    };
    // A value that is present but is no int gives 0, not the default 1: "x" and 99999999999 (too
    // large for an int) both do. A number is passed on as it is, so 7 stays 7.
    const Case cases[] = {
        { "save", 1, 1 },
        { "save dontTerminateEdit=0", 0, 1 },
        { "save dontTerminateEdit=0 dontSaveIfUnmodified=0", 0, 0 },
        { "save dontTerminateEdit=1 dontSaveIfUnmodified=0 extendedData=x", 1, 0 },
        { "save dontTerminateEdit=7", 7, 1 },
        { "save dontTerminateEdit=x", 0, 1 },
        { "save dontTerminateEdit=", 1, 1 },
        { "save dontTerminateEdit= dontSaveIfUnmodified=", 1, 1 },
        { "save dontTerminateEdit=99999999999", 0, 1 },
        // Each flag is read at its own place only.
        { "save dontSaveIfUnmodified=0", 1, 1 },
        { "save x=1 dontTerminateEdit=0", 1, 1 },
        { "save dontTerminateEditX=0", 1, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const StringVector tokens = Util::tokenize(c.line, ' ');
        EXPECT_EQ(c.dontTerminateEdit, ClientCommands::saveFlag(tokens, 1, "dontTerminateEdit"));
        EXPECT_EQ(c.dontSaveIfUnmodified,
                  ClientCommands::saveFlag(tokens, 2, "dontSaveIfUnmodified"));
    }
}
