// Uploads over the admin socket and package upgrades from them, against the daemon with our
// kit. The package tool is reached through a fake sudo first on the server's PATH, which logs
// its directory and arguments: no real package manager runs.
#include <algorithm>
#include <chrono>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>

#include "../support/Subprocess.hpp"
#include "AdminSocketFixture.hpp"

using namespace admin_e2e;
namespace fs = std::filesystem;

namespace
{
// The WebSocket opcode of a binary message. File bytes normally travel this way, while commands
// are sent as Text.
constexpr unsigned Binary = 2;

/// One member of an archive a test makes: a file with its content, a directory ("/" at the
/// end of its name) or a link to target.
struct Member
{
    std::string name;
    // Keep this plain ASCII: the tar branch takes the size from the number of characters but
    // writes the encoded bytes, and the two agree only then. A link does not use it.
    std::string content;
    // Looked at before the name, so a member with a target becomes a link even if its name ends in
    // "/". Empty means no link.
    std::string linkTarget;
};

// The words that end an upgrade. upgrade() reads until it meets one of them, so a new closing word
// of the server has to be added here too.
const std::vector<std::string> Closings
    = { "upgradeSuccess", "upgradeFail", "uncompressPackageFail", "upgradePackageTestFail" };
} // namespace

// Each test runs the same course: start(), connect(), upload() a file, then upgrade() it. The
// result is judged from three sides: the answers on the socket, the calls in the fake sudo's log,
// and what is left in the server's temporary directory. Uploads belong to their connection and are
// numbered from 1 within it.
class AdminUpload : public AdminSocket
{
protected:
    /// The server with uploads of at most 1 MB, its temporary directory and the fake sudo.
    void start()
    {
        fs::create_directories(binDir());
        // Has to exist before workDirs() looks into it, as directory_iterator throws on a missing
        // directory. The server gets the same path as its TMPDIR.
        fs::create_directories(tempDir());
        // The script logs "directory|arguments" before it decides anything, so failed calls are
        // counted too. Without an argument ending in .rpm it exits with 1. Otherwise it echoes its
        // arguments and exits with the number in test-exit or install-exit, chosen by whether
        // --test is among them; if that file is missing, the status is 0.
        const std::string sudo = binDir() + "/sudo";
        // The test step fails when no package is named, as the package tool does.
        dir().write("bin/sudo", "#!/bin/sh\n"
                                "printf '%s|%s\\n' \"$(pwd)\" \"$*\" >> '" + sudoLog() + "'\n"
                                "for a; do case \"$a\" in *.rpm) found=1;; esac; done\n"
                                "[ -n \"$found\" ] || { echo 'no packages given'; exit 1; }\n"
                                "echo \"fake rpm $*\"\n"
                                "case \" $* \" in *' --test '*) f=test;; *) f=install;; esac\n"
                                "exit $(cat '" + dir().path() + "/'$f-exit 2>/dev/null || echo 0)\n");
        ::chmod(sudo.c_str(), 0755);

        fs::create_directories(kitDir());
        // The test's own PATH follows the fake's directory, so that the real tar and unzip are
        // still found. getenv gives null when PATH is unset, hence the fallback.
        const char* path = std::getenv("PATH");
        // The limit of 1 MB is 1048576 bytes, which is why an announced size of 1048577 is the
        // smallest one refused for being too big.
        startServer("<ssl><termination>false</termination></ssl>"
                    "<storage><filesystem allow=\"true\"/></storage>"
                        + AdminConsole
                        + "<net><limit_upload_size_mb>1</limit_upload_size_mb></net>",
                    { { "admin-bundle.js", "admin" } }, {},
                    { { "SORVANE_DEVKIT_RECEIVED_DIR", kitDir() },
                      { "PATH", binDir() + ':' + (path != nullptr ? path : "/usr/bin:/bin") },
                      { "TMPDIR", tempDir() } });
    }

    std::string binDir() const { return dir().path() + "/bin"; }
    std::string tempDir() const { return dir().path() + "/tmp"; }
    // An absolute path, because the fake sudo appends to it from whichever directory the server
    // runs it in.
    std::string sudoLog() const { return dir().path() + "/sudo.log"; }

    /// The exit status of the fake package tool's test or install step.
    void failStep(const std::string& step) const { dir().write(step + "-exit", "1\n"); }

    // One entry for each call, in the order of the calls. If sudo was never run there is no log to
    // open, and the result is empty; tests use that to show that nothing was executed.
    std::vector<std::string> sudoCalls() const
    {
        std::vector<std::string> calls;
        std::ifstream in(sudoLog());
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    /// The server's upload work directories.
    std::vector<std::string> workDirs() const
    {
        std::vector<std::string> dirs;
        // rfind from position 0 can match only at the start, so this is a prefix test. The
        // iterator promises no order, so at(0) is a sure choice only while a single connection has
        // uploads.
        for (const auto& entry : fs::directory_iterator(tempDir()))
            if (entry.path().filename().string().rfind("sorvane-upload-", 0) == 0)
                dirs.push_back(entry.path().string());
        return dirs;
    }

    /// Uploads the content in binary messages of the given sizes, checking every answer.
    static void upload(RawClient& raw, const std::string& encodedName, const std::string& content,
                       std::vector<std::size_t> pieces = {})
    {
        // Without sizes the whole content goes out as one message.
        if (pieces.empty())
            pieces.push_back(content.size());
        // A fatal assertion leaves only this helper, not the test that called it, so the caller's
        // own checks still run after a failure. The name has to come percent-encoded already,
        // since it is put into the command as it is.
        ASSERT_EQ("readyToReceiveFile",
                  ask(raw, "uploadFile " + encodedName + ' ' + std::to_string(content.size())));
        // The server answers with the running total, not the size of the piece: sizes 4, 4 and 2
        // give 4, 8 and 10. The sizes must add up to the content's length, because substr shortens
        // a piece at the end while sent still grows by the full size.
        std::size_t sent = 0;
        for (const std::size_t size : pieces)
        {
            raw.send(Frames::make(Binary, content.substr(sent, size)));
            sent += size;
            ASSERT_EQ("receivedSize:" + std::to_string(sent), next(raw));
        }
        // Comes in addition to the last receivedSize answer, and has to be read here or it would
        // be taken for the answer to the next command.
        ASSERT_EQ("uploadFileReciveOK", next(raw));
    }

    /// The answers to "upgradePackage" up to its closing word.
    static std::vector<std::string> upgrade(RawClient& raw)
    {
        raw.send(Frames::make(Text, "upgradePackage"));
        // The loop reads before it tests, so the result holds at least one answer and back() is
        // valid for callers. An empty answer ends the loop as well; a check of back() against a
        // closing word then fails.
        std::vector<std::string> answers;
        do
            answers.push_back(next(raw));
        while (std::find(Closings.begin(), Closings.end(), answers.back()) == Closings.end()
               && !answers.back().empty());
        return answers;
    }

    /// Writes a .tgz or .zip archive of the members (by the file's extension).
    std::string archive(const std::string& name, const std::vector<Member>& members) const
    {
        // The members are written into the script as Python tuples. Names such as "../evil" go
        // into the archive exactly as given, which the tests of refused archives depend on.
        std::string script = "import io, sys, tarfile, zipfile\n"
                             "path = sys.argv[1]\n"
                             "members = [";
        for (const Member& m : members)
            script += "(" + quoted(m.name) + ", " + quoted(m.content) + ", "
                      + quoted(m.linkTarget) + "),";
        // A zip keeps the Unix mode in the upper 16 bits of external_attr, and create_system 3
        // marks it as Unix. 0o120777 makes the member a symbolic link, whose data is its target. A
        // tar states the type in its own field, so the "/" at the end of a directory's name can be
        // dropped.
        script += "]\n"
                  "if path.endswith('.zip'):\n"
                  "    z = zipfile.ZipFile(path, 'w')\n"
                  "    for n, c, l in members:\n"
                  "        i = zipfile.ZipInfo(n)\n"
                  "        i.create_system = 3\n"
                  "        i.external_attr = ((0o120777 if l else 0o40755 if n.endswith('/')\n"
                  "                            else 0o100644) << 16)\n"
                  "        z.writestr(i, l or c)\n"
                  "    z.close()\n"
                  "else:\n"
                  "    t = tarfile.open(path, 'w:gz')\n"
                  "    for n, c, l in members:\n"
                  "        i = tarfile.TarInfo(n.rstrip('/'))\n"
                  "        if l:\n"
                  "            i.type, i.linkname = tarfile.SYMTYPE, l\n"
                  "        elif n.endswith('/'):\n"
                  "            i.type, i.mode = tarfile.DIRTYPE, 0o755\n"
                  "        else:\n"
                  "            i.size = len(c)\n"
                  "        t.addfile(i, io.BytesIO(c.encode()) if i.isfile() else None)\n"
                  "    t.close()\n";
        // The format follows from this name alone, and only a lower-case ".zip" gives a zip. The
        // name used for the upload may differ, as with bundle.TGZ.
        const std::string path = dir().path() + '/' + name;
        const ChildResult made = runProgram("/usr/bin/python3", { "-c", script, path }, dir().path());
        // Not fatal, as the method returns a value; the script's own error text goes into the
        // failure message.
        EXPECT_EQ(0, made.exitCode) << made.err;
        return daemon_test::slurp(path);
    }

    static std::string quoted(const std::string& text)
    {
        // Makes a Python literal in single quotes: it's becomes 'it\'s', and a backslash is
        // doubled. A line break is not escaped and would cut the literal short, so texts have to
        // stay on one line.
        std::string out = "'";
        for (const char c : text)
            out += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return out + "'";
    }

    // Checks one fixed path and not the PATH. Tests with zip archives skip that part when it is
    // missing.
    static bool haveUnzip() { return ::access("/usr/bin/unzip", X_OK) == 0; }
};

namespace
{
unsigned modeOf(const std::string& path)
{
    // lstat describes a link itself instead of its target. The value for a failed call, 0xffff,
    // has bits outside 07777, so it can't be mistaken for a real mode.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
}

/// The answers from the first that begins with first.
std::vector<std::string> from(const std::vector<std::string>& answers, const std::string& first)
{
    // The unpacking tool's own output puts a varying number of answers before the package test, so
    // tests look for its start instead of a fixed index. Without a match the result is empty, and
    // callers assert against that before they use at(1).
    for (auto it = answers.begin(); it != answers.end(); ++it)
        if (it->rfind(first, 0) == 0)
            return std::vector<std::string>(it, answers.end());
    return {};
}
} // namespace

TEST_F(AdminUpload, BadAnnouncementsAreRefusedAndLeaveCommandsWorking)
{
    start();
    auto raw = connect();
    // Each row spoils one thing. The names are "..", one that decodes to "a/b", one that decodes
    // to "." and one with a broken escape; the sizes are zero, negative, not a number and one byte
    // over the limit.
    for (const std::string announcement :
         { "uploadFile .. 10", "uploadFile a%2Fb 10", "uploadFile %2E 10", "uploadFile f 0",
           "uploadFile f -5", "uploadFile f abc", "uploadFile f 1048577", "uploadFile f%zz 10" })
    {
        EXPECT_EQ("uploadFileInfoError", ask(*raw, announcement)) << announcement;
        // Shows that the connection did not start to wait for data: if it had, this text would be
        // counted as a piece of the file instead of being answered.
        EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count")) << announcement;
    }
    // The work directory is made only for an accepted upload.
    EXPECT_TRUE(workDirs().empty());
}

TEST_F(AdminUpload, PiecesAreCountedAndKeptInAPrivateDirectoryPerUpload)
{
    start();
    auto raw = connect();
    // 0x0a: ten bytes; the name is percent-decoded.
    ASSERT_EQ("readyToReceiveFile", ask(*raw, "uploadFile my%20data.bin 0x0a"));
    // All three pieces are sent before any answer is read. The answers must still come one for
    // each piece, with the totals 4, 4 + 4 = 8 and 8 + 2 = 10.
    for (const std::string piece : { "0123", "4567", "89" })
        raw->send(Frames::make(Binary, piece));
    EXPECT_EQ("receivedSize:4", next(*raw));
    EXPECT_EQ("receivedSize:8", next(*raw));
    EXPECT_EQ("receivedSize:10", next(*raw));
    EXPECT_EQ("uploadFileReciveOK", next(*raw));

    // Announced as 5, sent as one text message: all of it is data, none a command.
    ASSERT_EQ("readyToReceiveFile", ask(*raw, "uploadFile second.txt 5"));
    // Eight bytes against the five announced: the message is not cut at the announced size, so the
    // total is 8 and the upload is complete.
    raw->send(Frames::make(Text, "shutdown"));
    EXPECT_EQ("receivedSize:8", next(*raw));
    EXPECT_EQ("uploadFileReciveOK", next(*raw));
    // After the last byte the connection takes text as commands again.
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));

    const std::vector<std::string> dirs = workDirs();
    // Both uploads share the connection's one work directory, as its subdirectories 1 and 2.
    ASSERT_EQ(1u, dirs.size());
    // Only the owner may enter the directories or read the file. The name on disk is the decoded
    // one, with a space.
    EXPECT_EQ(0700u, modeOf(dirs[0]));
    EXPECT_EQ(0700u, modeOf(dirs[0] + "/1"));
    EXPECT_EQ(0600u, modeOf(dirs[0] + "/1/my data.bin"));
    EXPECT_EQ("0123456789", daemon_test::slurp(dirs[0] + "/1/my data.bin"));
    EXPECT_EQ("shutdown", daemon_test::slurp(dirs[0] + "/2/second.txt"));
    // Neither trace of a command may be in the log: not its receipt, nor the shutdown it would
    // have caused.
    EXPECT_EQ(std::string::npos, log().find("Recv: shutdown")) << log();
    EXPECT_EQ(std::string::npos, log().find("Shutdown requested by admin.")) << log();

    // The connection's uploads go with it.
    raw.reset();
    // The server removes the directory in its own time after the connection closes, so this polls
    // for at most 200 * 50 ms = 10 seconds.
    for (int i = 0; i < 200 && !workDirs().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(workDirs().empty());
}

TEST_F(AdminUpload, APackageIsTestedThenInstalledInItsUploadDirectory)
{
    start();
    auto raw = connect();
    upload(*raw, "tool.rpm", "not really a package");
    // Taken before the upgrade, which removes the directory; at(0) throws if the upload left none.
    const std::string uploadDir = workDirs().at(0) + "/1";

    // The "Command:" lines name sudo itself, while the fake's echo starts at "-n" because a
    // script's arguments leave out its own name.
    const std::vector<std::string> expected = {
        "upgradeMsg:Test whether it can be upgraded.",
        "upgradeInfo:Command: sudo -n rpm -Uvh --force --test ./tool.rpm\n\n",
        "upgradeInfo:fake rpm -n rpm -Uvh --force --test ./tool.rpm\n",
        "upgradeMsg:Start the real upgrade.",
        "upgradeInfo:Command: sudo -n rpm -Uvh --force ./tool.rpm\n\n",
        "upgradeInfo:fake rpm -n rpm -Uvh --force ./tool.rpm\n",
        "upgradeSuccess",
    };
    EXPECT_EQ(expected, upgrade(*raw));
    // The part before "|" is the directory the command ran in. It has to be the upload's own,
    // since the package is named by the relative path ./tool.rpm.
    const std::vector<std::string> calls = { uploadDir + "|-n rpm -Uvh --force --test ./tool.rpm",
                                             uploadDir + "|-n rpm -Uvh --force ./tool.rpm" };
    EXPECT_EQ(calls, sudoCalls());
    EXPECT_FALSE(fs::exists(uploadDir));

    // The same upgrade again finds no upload.
    EXPECT_EQ((std::vector<std::string>{ "upgradeMsg:Unable to enter the temporary directory!",
                                         "upgradeFail" }),
              upgrade(*raw));
}

TEST_F(AdminUpload, AFailedStepEndsTheUpgradeWithItsAnswer)
{
    start();
    auto raw = connect();
    failStep("install");
    upload(*raw, "tool.rpm", "rpm");
    EXPECT_EQ("upgradeFail", upgrade(*raw).back());
    // The test step passed and the install step failed, so both were run.
    EXPECT_EQ(2u, sudoCalls().size());

    // The file that makes the install step fail stays in place, but that step is not reached any
    // more: this upgrade adds only its test call, which makes 2 + 1 = 3.
    failStep("test");
    upload(*raw, "tool.rpm", "rpm");
    const std::vector<std::string> answers = upgrade(*raw);
    EXPECT_EQ("upgradePackageTestFail", answers.back());
    EXPECT_EQ(3u, sudoCalls().size());
    // The second upload of this connection had the number 2, and a failed upgrade removes its
    // directory just as a successful one does.
    EXPECT_FALSE(fs::exists(workDirs().at(0) + "/2"));
}

TEST_F(AdminUpload, ArchivesAreUnpackedAndSearchedForPackages)
{
    start();
    auto raw = connect();
    // The extension is compared in any case.
    upload(*raw, "bundle.TGZ",
           archive("bundle.tgz", { { "pkgs/", "", "" },
                                   { "pkgs/b.rpm", "b", "" },
                                   { "pkgs/a.rpm", "a", "" },
                                   { "readme.txt", "r", "" } }));
    const std::vector<std::string> answers = upgrade(*raw);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ("upgradeMsg:File uncompressing...", answers[0]);
    EXPECT_EQ("upgradeInfo:Command: tar --no-same-owner --no-same-permissions --no-overwrite-dir "
              "-C ./content -zxvf ./bundle.TGZ\n\n",
              answers.at(1));
    // Skips what tar printed about the members, so that at(1) is the command line of the test
    // step.
    const std::vector<std::string> tested = from(answers, "upgradeMsg:Test");
    ASSERT_FALSE(tested.empty()) << ::testing::PrintToString(answers);
    // The packages are given in sorted order, a.rpm first although b.rpm comes first in the
    // archive, and readme.txt is left out.
    EXPECT_EQ("upgradeInfo:Command: sudo -n rpm -Uvh --force --test ./content/pkgs/a.rpm "
              "./content/pkgs/b.rpm\n\n",
              tested.at(1));
    EXPECT_EQ("upgradeSuccess", answers.back());

    // An archive without packages: the package tool finds nothing to test.
    upload(*raw, "empty.tgz", archive("empty.tgz", { { "readme.txt", "r", "" } }));
    EXPECT_EQ("upgradePackageTestFail", upgrade(*raw).back());
    // Cut at "|" because the directory before it differs from run to run. Nothing follows --test,
    // so the fake exits with 1 and no install call comes after it.
    EXPECT_EQ("|-n rpm -Uvh --force --test", sudoCalls().back().substr(sudoCalls().back().find('|')));
}

TEST_F(AdminUpload, UnknownFilesAreNotTouched)
{
    start();
    auto raw = connect();
    upload(*raw, "tool.exe", "MZ");
    EXPECT_EQ((std::vector<std::string>{ "upgradeMsg:Unknown file type!", "upgradeFail" }),
              upgrade(*raw));
    // Unlike an upload that went through the package steps, this one stays on disk after the
    // upgrade has failed.
    EXPECT_TRUE(fs::exists(workDirs().at(0) + "/1/tool.exe"));
    EXPECT_TRUE(sudoCalls().empty());
}

TEST_F(AdminUpload, ArchivesReachingOutsideOrWithLinksAreNotUnpacked)
{
    start();
    auto raw = connect();
    // A path inside the test's own directory, so that a member written there would be found by the
    // check at the end.
    const std::string absolute = dir().path() + "/evil-abs";
    // Each archive also holds a good package, so the refusal can only come from its second member
    // and not from a lack of packages.
    const struct
    {
        std::string file;
        std::vector<Member> members;
    } cases[] = {
        { "evil.tgz", { { "a.rpm", "a", "" }, { "../evil", "bad", "" } } },
        { "deep.tgz", { { "a.rpm", "a", "" }, { "x/../../../evil", "bad", "" } } },
        { "abs.tgz", { { "a.rpm", "a", "" }, { absolute, "bad", "" } } },
        { "link.tgz", { { "a.rpm", "a", "" }, { "evil", "", "/etc/passwd" } } },
        { "evil.zip", { { "a.rpm", "a", "" }, { "../../evil", "bad", "" } } },
        { "link.zip", { { "a.rpm", "a", "" }, { "evil", "", "/etc/passwd" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Leaves out only the zip rows; the tar rows are tried on each machine.
        if (c.file.find(".zip") != std::string::npos && !haveUnzip())
            continue;
        upload(*raw, c.file, archive(c.file, c.members));
        // Exactly two answers: there is no "Command:" line between them, so no unpacking was
        // announced.
        EXPECT_EQ((std::vector<std::string>{ "upgradeMsg:File uncompressing...",
                                             "uncompressPackageFail" }),
                  upgrade(*raw));
        // Nothing ran that could have written: the archive was refused from its listings.
        EXPECT_FALSE(fs::exists(workDirs().at(0) + "/evil"));
        EXPECT_FALSE(fs::exists(tempDir() + "/evil"));
    }
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_TRUE(sudoCalls().empty());
    // Comes last so that the tar rows have been checked before the test is marked as skipped.
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed: the zip archives were not tried";
}

TEST_F(AdminUpload, ZipArchivesAreUnpackedWithUnzip)
{
    if (!haveUnzip())
        GTEST_SKIP() << "unzip is not installed";
    start();
    auto raw = connect();
    upload(*raw, "bundle.zip", archive("bundle.zip", { { "pkgs/", "", "" }, { "pkgs/a.rpm", "a", "" } }));
    const std::vector<std::string> answers = upgrade(*raw);
    // The -n makes unzip keep files that exist already, so it can't stop to ask about overwriting
    // one.
    EXPECT_EQ("upgradeInfo:Command: unzip -n ./bundle.zip -d ./content\n\n", answers.at(1));
    const std::vector<std::string> tested = from(answers, "upgradeMsg:Test");
    ASSERT_FALSE(tested.empty()) << ::testing::PrintToString(answers);
    EXPECT_EQ("upgradeInfo:Command: sudo -n rpm -Uvh --force --test ./content/pkgs/a.rpm\n\n", tested.at(1));
    EXPECT_EQ("upgradeSuccess", answers.back());
}
