// The font commands over the admin socket against the daemon with our kit: an uploaded font
// installed, listed and deleted in a font directory of the test's own (the environment's
// SORVANE_FONT_DIR) and its twin in the test's system template, the refusals, and the font
// cache rebuilt by a fake fc-cache first on the server's PATH.
#include <sys/socket.h>
#include <sys/stat.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "AdminSocketFixture.hpp"

using namespace admin_e2e;
namespace fs = std::filesystem;

namespace
{
// The WebSocket opcode of a binary frame, which carries the pieces of an upload.
constexpr unsigned Binary = 2;
const std::string MachineFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Looks at the path itself with lstat, so a symbolic link would be reported with its own mode and
// not its target's. The mask drops the file type bits: 0100644 comes back as 0644. A path that
// cannot be read gives 0xffff, which lies above 07777 and so can never equal a real mode.
unsigned modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
}
} // namespace

class AdminFont : public AdminSocket
{
protected:
    void SetUp() override
    {
        AdminSocket::SetUp();
        // Recorded before the test body starts a server; TearDown needs it to tell a directory
        // that was there already from one made during the test.
        _builtInExisted = fs::exists(BuiltInFonts);
    }

    void TearDown() override
    {
        AdminSocket::TearDown();
        // The machine's font directory is never the test's.
        if (!_builtInExisted)
        {
            EXPECT_FALSE(fs::exists(BuiltInFonts));
        }
    }

    // Must run before connect(). The directories and the fake fc-cache are in place before the
    // server starts, since it gets their paths through its environment. uploadCount() also relies
    // on the temporary directory: iterating over a missing one throws.
    void start()
    {
        fs::create_directories(binDir());
        fs::create_directories(tempDir());
        const std::string fcCache = binDir() + "/fc-cache";
        // The script appends its arguments, joined by spaces, as one line to fc-cache.log and
        // exits with status 3, which the cache test then looks for in the server's log.
        dir().write("bin/fc-cache",
                    "#!/bin/sh\necho \"$*\" >> '" + dir().path() + "/fc-cache.log'\nexit 3\n");
        ::chmod(fcCache.c_str(), 0755);

        fs::create_directories(kitDir());
        // getenv returns null when PATH is unset, and a string cannot be built from null, so a
        // plain default stands in below. The test's bin directory goes in front of either one, so
        // its fc-cache is found before the machine's.
        const char* path = std::getenv("PATH");
        startServer("<ssl><termination>false</termination></ssl>"
                    "<storage><filesystem allow=\"true\"/></storage>"
                        + AdminConsole
                        + "<net><limit_upload_size_mb>4</limit_upload_size_mb></net>",
                    { { "admin-bundle.js", "admin" } }, {},
                    { { "SORVANE_DEVKIT_RECEIVED_DIR", kitDir() },
                      { "SORVANE_FONT_DIR", fonts() },
                      { "PATH", binDir() + ':' + (path != nullptr ? path : "/usr/bin:/bin") },
                      { "TMPDIR", tempDir() } });
    }

    std::string fonts() const { return dir().path() + "/fonts"; }
    // The font directory's whole path is repeated below the template: with a test directory of /t
    // this is /t/systemplate/t/fonts.
    std::string templateFonts() const { return dir().path() + "/systemplate" + fonts(); }
    std::string binDir() const { return dir().path() + "/bin"; }
    std::string tempDir() const { return dir().path() + "/tmp"; }

    /// The upload directories the server holds.
    std::size_t uploadCount() const
    {
        // Adds up the entries inside the directories whose names start with sorvane-upload-; a
        // directory left empty adds nothing.
        std::size_t count = 0;
        for (const auto& work : fs::directory_iterator(tempDir()))
            if (work.path().filename().string().rfind("sorvane-upload-", 0) == 0)
                count += std::distance(fs::directory_iterator(work.path()),
                                       fs::directory_iterator());
        return count;
    }

    // Announces name and size, waits for the go-ahead, then sends the content and checks the
    // acknowledgements. The name must come percent-encoded, as a space separates the command's
    // arguments. A failed ASSERT returns from this function alone; the calling test carries on.
    static void upload(RawClient& raw, const std::string& encodedName, const std::string& content)
    {
        ASSERT_EQ("readyToReceiveFile",
                  ask(raw, "uploadFile " + encodedName + ' ' + std::to_string(content.size())));
        constexpr std::size_t Piece = 64 * 1024;
        // Each piece is acknowledged with the running total before the next one goes out. 150000
        // bytes travel as 65536, 65536 and 18928, answered with 65536, 131072 and 150000. Empty
        // content sends no piece and goes straight to the final answer.
        for (std::size_t sent = 0; sent < content.size();)
        {
            const std::string piece = content.substr(sent, Piece);
            raw.send(Frames::make(Binary, piece));
            sent += piece.size();
            ASSERT_EQ("receivedSize:" + std::to_string(sent), next(raw));
        }
        ASSERT_EQ("uploadFileReciveOK", next(raw));
    }

    /// The font list's file names, checking that the answer is a JSON array of one-member objects.
    static std::map<std::string, Poco::JSON::Object::Ptr> fontList(RawClient& raw)
    {
        const std::string answer = ask(raw, "getFontlist");
        const std::string prefix = "fontList: ";
        EXPECT_EQ(0u, answer.find(prefix)) << answer;
        std::map<std::string, Poco::JSON::Object::Ptr> fonts;
        try
        {
            const auto list = Poco::JSON::Parser()
                                  .parse(answer.substr(prefix.size()))
                                  .extract<Poco::JSON::Array::Ptr>();
            for (std::size_t i = 0; i < list->size(); ++i)
            {
                const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
                EXPECT_EQ(1u, entry->size()) << answer;
                // The single member's name is the file name and its value holds the font's
                // properties. Two entries of the same name would collapse into one here.
                fonts[entry->begin()->first] = entry->getObject(entry->begin()->first);
            }
        }
        catch (const Poco::Exception& exc)
        {
            // Text that does not parse, or is not an array, becomes a test failure, and the fonts
            // read so far are still returned. Callers therefore check size and name before using
            // at().
            ADD_FAILURE() << exc.displayText() << ": " << answer;
        }
        return fonts;
    }

    static inline const std::string BuiltInFonts = "/usr/share/fonts/sorvane";

private:
    bool _builtInExisted = false;
};

TEST_F(AdminFont, AnUploadedFontIsInstalledListedAndDeleted)
{
    if (!fs::exists(MachineFont))
        GTEST_SKIP() << MachineFont << " is missing (fonts-dejavu-core)";
    start();
    auto raw = connect();
    EXPECT_EQ("fontList: []", ask(*raw, "getFontlist"));

    const std::string font = daemon_test::slurp(MachineFont);
    upload(*raw, "My%20Sans.ttf", font);
    // Proves that the upload is held in the temporary directory; without it the later count of 0
    // would say nothing about installing.
    ASSERT_EQ(1u, uploadCount());
    EXPECT_EQ("installFontSuccess", ask(*raw, "installFont"));
    for (const std::string& installed : { fonts() + "/My Sans.ttf", templateFonts() + "/My Sans.ttf" })
    {
        EXPECT_EQ(0644u, modeOf(installed)) << installed;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the binary content of both
        // files.
        EXPECT_TRUE(daemon_test::slurp(installed) == font) << installed;
    }
    // The upload is consumed.
    EXPECT_EQ(0u, uploadCount());

    const auto listed = fontList(*raw);
    ASSERT_EQ(1u, listed.size());
    ASSERT_EQ(1u, listed.count("My Sans.ttf"));
    const Poco::JSON::Object::Ptr properties = listed.at("My Sans.ttf");
    EXPECT_EQ("DejaVu Sans", properties->getValue<std::string>("family"));
    EXPECT_EQ("Book", properties->getValue<std::string>("style"));
    EXPECT_EQ(0, properties->getValue<int>("index"));

    EXPECT_EQ("deleteFontSuccess", ask(*raw, "deleteFont My%20Sans.ttf"));
    EXPECT_FALSE(fs::exists(fonts() + "/My Sans.ttf"));
    EXPECT_FALSE(fs::exists(templateFonts() + "/My Sans.ttf"));
    // Gone already: still a success.
    EXPECT_EQ("deleteFontSuccess", ask(*raw, "deleteFont My%20Sans.ttf"));
    EXPECT_EQ("fontList: []", ask(*raw, "getFontlist"));
}

TEST_F(AdminFont, NoFontAndRefusedNamesAreAnsweredAsFailures)
{
    start();
    auto raw = connect();
    // Nothing uploaded yet.
    EXPECT_EQ("installFontFail", ask(*raw, "installFont"));

    // The transfer itself succeeds with any content, so upload() passes; the text is turned down
    // only at installFont, and neither directory may keep it.
    upload(*raw, "fake.ttf", "this is no font at all");
    EXPECT_EQ("installFontFail", ask(*raw, "installFont"));
    EXPECT_FALSE(fs::exists(fonts() + "/fake.ttf"));
    EXPECT_FALSE(fs::exists(templateFonts() + "/fake.ttf"));

    // This file lies one level above the font directory, just where "..%2Fkeep.ttf" would lead.
    // inside.ttf shows in the same way that "." does not take the directory's content with it.
    const std::string outside = dir().write("keep.ttf", "keep");
    dir().write("fonts/inside.ttf", "font");
    for (const std::string name : { "..%2Fkeep.ttf", "..", ".", "%2E%2E", "a%2Fb",
                                    "%2Fetc%2Fhostname", "bad%zz" })
        EXPECT_EQ("deleteFontFail", ask(*raw, "deleteFont " + name)) << name;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(fonts() + "/inside.ttf"));
    EXPECT_TRUE(fs::exists("/etc/hostname"));
    // The same connection still answers after the refusals.
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
}

TEST_F(AdminFont, TheFontCacheIsRebuiltOverTheFontDirectoryWithoutAnAnswer)
{
    start();
    auto raw = connect();
    // Sent without ask(), which would wait for an answer that this command does not give.
    raw->send(Frames::make(Text, "makeFontCache"));
    // The next answer is the next command's: fc-cache's failure sends nothing.
    EXPECT_EQ("active_docs_count 0", ask(*raw, "active_docs_count"));
    // The whole log is compared, so a second run or a different argument would fail here.
    EXPECT_EQ("-f " + fonts() + "\n", daemon_test::slurp(dir().path() + "/fc-cache.log"));
    EXPECT_NE(std::string::npos, log().find("fc-cache exited with status 3")) << log();
}
