// The pure rules of saving: the kit's argument object, when a timed save is due, what tells one
// content of the jailed file from another, and the recovery copy's name and making.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../support/TempDir.hpp"

#include "AutosaveRule.hpp"
#include "JailedFileState.hpp"
#include "RecoveryCopy.hpp"
#include "UnoSaveArgs.hpp"

namespace
{
using namespace std::chrono_literals;

// Gives the file an exact time down to the nanosecond, so the tests choose the timestamp instead
// of depending on how fast two writes follow each other.
void setModified(const std::string& path, long seconds, long nanos)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    const timespec times[2] = { { seconds, nanos }, { seconds, nanos } };
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}
} // namespace

// Whole strings are compared, so the order of the two flags and the absence of spaces count too. A
// flag that is off is left out rather than written as false, and with neither set the object is
// still valid JSON: {}.
TEST(DocumentBrokerSaveRules, ArgumentObjectHoldsOnlyTheFlagsSet)
{
    const std::string terminate = "\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":true}";
    const std::string unmodified = "\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":true}";
    struct Case
    {
        bool dontTerminateEdit;
        bool dontSaveIfUnmodified;
        std::string expected;
    };
    const Case cases[] = {
        { false, false, "{}" },
        { true, false, "{" + terminate + "}" },
        { false, true, "{" + unmodified + "}" },
        { true, true, "{" + terminate + "," + unmodified + "}" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, UnoSaveArgs::object(c.dontTerminateEdit, c.dontSaveIfUnmodified));
    }
}

// The two durations are independent: reaching either one is enough, and each is compared with its
// own elapsed time.
TEST(DocumentBrokerSaveRules, TimedSaveIsDueWhenEitherDurationIsReached)
{
    struct Case
    {
        std::chrono::milliseconds inactivity;
        std::chrono::milliseconds sinceSave;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds autosave;
        bool due;
    };
    // Columns are time without activity, time since the last save, idle duration, autosave
    // duration. 29999 ms against 30000 ms is one short and not due; 30000 ms is due.
    const Case cases[] = {
        { 29999ms, 0ms, 30000ms, 300000ms, false },
        { 30000ms, 0ms, 30000ms, 300000ms, true }, // "at least"
        { 0ms, 300000ms, 30000ms, 300000ms, true },
        { 0ms, 299999ms, 30000ms, 300000ms, false },
        // Zero or less switches a duration off, however long it has been.
        { 100000000ms, 100000000ms, 0ms, 0ms, false },
        { 100000000ms, 100000000ms, -1000ms, -1000ms, false },
        { 100000000ms, 0ms, 0ms, 300000ms, false },
        { 0ms, 100000000ms, 30000ms, 0ms, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.inactivity.count()) + " idle, " +
                     std::to_string(c.sinceSave.count()) + " since save, durations " +
                     std::to_string(c.idle.count()) + "/" + std::to_string(c.autosave.count()));
        EXPECT_EQ(c.due, AutosaveRule::timedSaveDue(c.inactivity, c.sinceSave, c.idle, c.autosave));
    }
}

// The wait starts at the idle duration and doubles with each further failure: 30, 60, 120, 240,
// 480, and then 600 where doubling would give 960. An idle duration of zero or less counts as 30 s
// here, so switching the idle save off does not switch the wait off.
TEST(DocumentBrokerSaveRules, FailedTimedUploadsBackOffFromTheIdleDurationToTenMinutes)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // The huge failure counts check that the doubling stops at the limit instead of overflowing.
    // An idle duration of 900 s is already cut to 600 on the first failure.
    const struct
    {
        unsigned failures;
        seconds idle;
        seconds wait;
    } cases[] = {
        { 0, seconds(30), seconds(0) },    { 1, seconds(30), seconds(30) },
        { 2, seconds(30), seconds(60) },   { 3, seconds(30), seconds(120) },
        { 4, seconds(30), seconds(240) },  { 5, seconds(30), seconds(480) },
        { 6, seconds(30), seconds(600) },  { 1000000, seconds(30), seconds(600) },
        { 1, seconds(2), seconds(2) },     { 3, seconds(2), seconds(8) },
        { 1, seconds(0), seconds(30) },    { 2, seconds(-5), seconds(60) },
        { 1, seconds(900), seconds(600) }, { 4000000000u, seconds(1), seconds(600) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.failures) + " failures, idle " +
                     std::to_string(c.idle.count()) + " s");
        EXPECT_EQ(milliseconds(c.wait), AutosaveRule::uploadBackoff(c.failures, c.idle));
        // The wait is over at exactly its length and not one millisecond earlier. With no failures
        // the wait is zero, so there is no earlier moment to test.
        EXPECT_TRUE(AutosaveRule::backoffOver(c.failures, c.wait, c.idle));
        if (c.wait > seconds(0))
        {
            EXPECT_FALSE(AutosaveRule::backoffOver(c.failures, c.wait - milliseconds(1), c.idle));
        }
    }
}

// Size and modification time both have to match, the time including its nanoseconds. Whole seconds
// would miss a second write of equal length.
TEST(DocumentBrokerSaveRules, FileStateTellsContentsApartWithinOneSecond)
{
    TempDir dir;
    const std::string path = dir.path() + "/doc.odt";
    std::ofstream(path) << "abc";
    setModified(path, 1700000000, 100);
    // This snapshot is the reference for the later comparisons; the file is rewritten beneath it.
    const JailedFileState first = JailedFileState::read(path);
    ASSERT_TRUE(first.isKnown());
    EXPECT_TRUE(first.sameAs(JailedFileState::read(path)));

    // The same size written again in the same second.
    std::ofstream(path) << "xyz";
    // Still three bytes and the same second: only the nanoseconds moved, from 100 to 200.
    setModified(path, 1700000000, 200);
    EXPECT_FALSE(first.sameAs(JailedFileState::read(path)));

    // Another size with the very same time.
    std::ofstream(path) << "abcd";
    // The time is put back to that of the snapshot, so only the size, now four bytes instead of
    // three, can tell them apart.
    setModified(path, 1700000000, 100);
    EXPECT_FALSE(first.sameAs(JailedFileState::read(path)));

    const JailedFileState missing = JailedFileState::read(dir.path() + "/none");
    EXPECT_FALSE(missing.isKnown());
    // Not even equal to itself, so a file that could not be read is never taken for an unchanged
    // one.
    EXPECT_FALSE(missing.sameAs(missing)) << "an unknown state equals nothing";
}

TEST(DocumentBrokerSaveRules, RecoveryNameKeepsOnlySafeCharacters)
{
    // 2026-12-31T19:21:05.123456Z
    const auto time = std::chrono::system_clock::time_point(1798744865123456us);
    struct Case
    {
        std::string docKey;
        std::string jailed;
        std::string expected;
    };
    // The key is percent-decoded first, then unsuitable characters become underscores and leading
    // ones are dropped; a key with nothing left is called "document". The extension comes from the
    // jailed path's last component: "a.o/dt" has its dot in a directory and gives "bin", while
    // "od$t" loses the odd character and gives "odt".
    const Case cases[] = {
        { "%2Ftmp%2Freport.odt", "/j/report.odt", "tmp_report.odt-20261231T192105.123456Z.odt" },
        { "%2Fwopi%2Ffiles%2Fdoc1", "/j/doc1.docx", "wopi_files_doc1-20261231T192105.123456Z.docx" },
        // Nothing of the key can climb out of the directory or hide the file.
        { "%2F..%2F..%2Fetc%2Fpasswd", "/j/a.odt", "etc_passwd-20261231T192105.123456Z.odt" },
        { "..", "/j/a.odt", "document-20261231T192105.123456Z.odt" },
        { "%2Fa%20b%3Bc%00d", "/j/a.o/dt", "a_b_c_d-20261231T192105.123456Z.bin" },
        { "%2Fx", "/j/a.od$t", "x-20261231T192105.123456Z.odt" },
        { "%2Fx", "/j/noextension", "x-20261231T192105.123456Z.bin" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.docKey + " " + c.jailed);
        EXPECT_EQ(c.expected, RecoveryCopy::fileName(c.docKey, c.jailed, time));
    }

    // A long key is cut to 120 characters before the time and extension are added, so those
    // survive whole.
    const std::string longKey(500, 'k');
    const std::string name = RecoveryCopy::fileName("%2F" + longKey, "/j/a.odt", time);
    EXPECT_EQ(std::string(120, 'k') + "-20261231T192105.123456Z.odt", name);
}

TEST(DocumentBrokerSaveRules, RecoveryCopyHoldsTheBytesAndIsTheOwnersAlone)
{
    TempDir dir;
    const std::string jailed = dir.path() + "/doc.odt";
    std::ofstream(jailed) << "typed text";
    const auto now = std::chrono::system_clock::now();
    // Neither level exists yet, so the save has to create both.
    const std::string directory = dir.path() + "/made/below";

    const std::string first = RecoveryCopy::save(jailed, directory, "%2Fdoc.odt", now);
    ASSERT_FALSE(first.empty());
    // A search from the end limited to position 0 is a "starts with" test; the rest of the name
    // depends on the clock.
    EXPECT_EQ(0u, first.rfind(directory + "/doc.odt-", 0)) << first;
    EXPECT_EQ("typed text", readFile(first));
    struct stat st;
    ASSERT_EQ(0, ::stat(first.c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // The same second twice: a second file, the first kept.
    std::ofstream(jailed) << "more typed text";
    // The same key and the same time lead to the same name, so the save has to pick another one
    // rather than overwrite the first copy.
    const std::string second = RecoveryCopy::save(jailed, directory, "%2Fdoc.odt", now);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ("typed text", readFile(first));
    EXPECT_EQ("more typed text", readFile(second));
}

// The link's target exists and has content, so the empty result comes from refusing the link and
// not from a failed read. An empty path is the answer for a missing source as well.
TEST(DocumentBrokerSaveRules, RecoveryCopyNeverFollowsALinkInTheJail)
{
    TempDir dir;
    const std::string secret = dir.path() + "/secret";
    std::ofstream(secret) << "not the document";
    const std::string jailed = dir.path() + "/doc.odt";
    ASSERT_EQ(0, ::symlink(secret.c_str(), jailed.c_str()));

    EXPECT_EQ("", RecoveryCopy::save(jailed, dir.path() + "/recovery", "%2Fdoc.odt",
                                     std::chrono::system_clock::now()));
    EXPECT_EQ("", RecoveryCopy::save(dir.path() + "/missing.odt", dir.path() + "/recovery",
                                     "%2Fdoc.odt", std::chrono::system_clock::now()));
}
