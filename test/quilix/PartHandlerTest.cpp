/*
 * Hands uploads to PartHandler, either one part at a time or as a whole multipart body read by
 * Poco's HTMLForm, and checks where they are stored, with which permissions and under which form
 * field they are found again. A stored file lies in a directory of its own, mode 0700, below the
 * prefix directory, and removeFiles deletes that directory with it. SetUp only picks a fresh
 * prefix, so the handler or the test itself creates the directory, and TearDown clears whatever is
 * left of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Path.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "PartHandler.hpp"

using Quilix::HttpHelper::PartHandler;

namespace
{
namespace fs = std::filesystem;

/// A prefix below /tmp of this test's own, removed afterwards.
class PartHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id separates test programs running at the same time, the counter the tests
        // within one process. With process id 4242 the first test gets sorvane-parts-4242-1.
        static int counter = 0;
        prefix = "sorvane-parts-" + std::to_string(::getpid()) + '-' + std::to_string(++counter);
        prefixDir = "/tmp/" + prefix;
    }

    void TearDown() override
    {
        // With an error code remove_all does not throw, and a directory that was never made is no
        // error. It removes a symbolic link itself and leaves the link's target alone.
        std::error_code ec;
        fs::remove_all(prefixDir, ec);
    }

    static Poco::Net::MessageHeader partHeader(const std::string& disposition)
    {
        Poco::Net::MessageHeader header;
        header.set("Content-Disposition", disposition);
        return header;
    }

    /// Loads a multipart form body through Poco's form reader.
    static void loadForm(PartHandler& handler, const std::string& parts)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        // The boundary has to be the same XyZ that part puts before each part and that the closing
        // line below uses, or the form reader finds no parts.
        request.setContentType("multipart/form-data; boundary=XyZ");
        std::istringstream body(parts + "--XyZ--\r\n");
        Poco::Net::HTMLForm form;
        form.load(request, body, handler);
    }

    static std::string part(const std::string& disposition, const std::string& data)
    {
        // The empty line ends the part's header. The line break after the data belongs to the next
        // boundary, so it does not end up in the stored file.
        return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data
               + "\r\n";
    }

    static unsigned mode(const std::string& path)
    {
        // Gives 0 for a path that cannot be examined, so a comparison with 0700 also fails when
        // the directory is missing.
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string prefix;
    std::string prefixDir;
};
} // namespace

TEST_F(PartHandlerTest, OnlyTheLastComponentInAPrivateDirectory)
{
    struct Case
    {
        std::string clientName;
        std::string stored; ///< "" when the part is skipped.
    };
    // Only what follows the last slash is used: "../../etc/passwd" is stored as "passwd". When
    // that leaves nothing, "." or "..", as for "dir/" and "a/..", the part is skipped.
    const Case cases[] = {
        { "report.txt", "report.txt" },
        { "../../etc/passwd", "passwd" },
        { "a/b/c.odt", "c.odt" },
        { "/abs/path.txt", "path.txt" },
        { "name with blanks.txt", "name with blanks.txt" },
        { "dir/", "" },
        { "..", "" },
        { "a/..", "" },
        { ".", "" },
        { "", "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.clientName);
        PartHandler handler(prefix);
        std::istringstream data("content of " + c.clientName);
        handler.handlePart(partHeader("form-data; name=\"file\"; filename=\"" + c.clientName + '"'),
                           data);

        const std::string path = handler.getFilename("file");
        if (c.stored.empty())
        {
            EXPECT_EQ("", path);
            EXPECT_TRUE(handler.getReceivedFiles().empty());
            continue;
        }
        const fs::path stored(path);
        EXPECT_EQ(c.stored, stored.filename().string());
        // Two steps up, because the layout is prefix directory, then the part's own directory,
        // then the file.
        EXPECT_EQ(fs::path(prefixDir), stored.parent_path().parent_path());
        EXPECT_EQ(0700u, mode(stored.parent_path().string()));
        EXPECT_EQ("content of " + c.clientName, readFile(path));
        handler.removeFiles();
        EXPECT_FALSE(fs::exists(stored.parent_path()));
    }
}

TEST_F(PartHandlerTest, PartsWithoutBothNamesAreNotStored)
{
    const std::string headers[] = {
        "form-data; filename=\"x.txt\"",
        "form-data; name=\"field\"",
        "form-data",
    };
    PartHandler handler(prefix);
    for (const std::string& disposition : headers)
    {
        std::istringstream data("data");
        handler.handlePart(partHeader(disposition), data);
    }
    // A header without any Content-Disposition has to be passed over as well.
    std::istringstream data("data");
    handler.handlePart(Poco::Net::MessageHeader(), data);
    EXPECT_TRUE(handler.getReceivedFiles().empty());
    // An empty field name asks for the first file, and with none stored the answer is an empty
    // path.
    EXPECT_EQ("", handler.getFilename(""));
}

TEST_F(PartHandlerTest, FormFieldsMapToTheirLastFile)
{
    PartHandler handler(prefix);
    // The field "plain" has no filename, so Poco keeps it as a form value and does not pass it to
    // the handler.
    loadForm(handler, part("name=\"zeta\"; filename=\"same.txt\"", "first")
                          + part("name=\"plain\"", "a text field")
                          + part("name=\"zeta\"; filename=\"same.txt\"", "second")
                          + part("name=\"alpha\"; filename=\"same.txt\"", "third"));

    const std::vector<std::string> files = handler.getReceivedFiles();
    // Three files arrive, but zeta's second replaces its first in the list. The list is ordered by
    // field name, so alpha comes first although it was sent last, and an empty name gives alpha's
    // file too.
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(handler.getFilename("alpha"), files[0]);
    EXPECT_EQ(handler.getFilename("zeta"), files[1]);
    EXPECT_EQ(handler.getFilename("alpha"), handler.getFilename(""));
    EXPECT_EQ("", handler.getFilename("plain"));
    EXPECT_EQ("third", readFile(handler.getFilename("alpha")));
    EXPECT_EQ("second", readFile(handler.getFilename("zeta")));
    // The same client name never collides: each part has its own directory, and the replaced
    // part's file stays on disk until the directory is cleaned.
    EXPECT_NE(fs::path(files[0]).parent_path(), fs::path(files[1]).parent_path());
    std::size_t directories = 0;
    for (const auto& entry : fs::directory_iterator(prefixDir))
        directories += entry.is_directory();
    // One directory for each of the three file parts, including the one whose entry was replaced.
    EXPECT_EQ(3u, directories);

    handler.removeFiles();
    EXPECT_TRUE(handler.getReceivedFiles().empty());
    // The paths were copied into files before the removal, as the handler no longer knows them.
    for (const std::string& file : files)
        EXPECT_FALSE(fs::exists(fs::path(file).parent_path())) << file;
}

TEST_F(PartHandlerTest, EmptyPrefixUsesTheSystemTemporaryDirectory)
{
    PartHandler handler("");
    std::istringstream data("x");
    handler.handlePart(partHeader("form-data; name=\"f\"; filename=\"t.bin\""), data);
    const fs::path stored(handler.getFilename("f"));
    // Poco's temporary path ends in a slash, and parent_path strips it: "/tmp/" becomes "/tmp".
    EXPECT_EQ(fs::path(Poco::Path::temp()).lexically_normal().parent_path(),
              stored.parent_path().parent_path());
    EXPECT_EQ(0700u, mode(stored.parent_path().string()));
    // This file lies outside prefixDir, where TearDown does not reach, so the test has to remove
    // it itself.
    handler.removeFiles();
    EXPECT_FALSE(fs::exists(stored.parent_path()));
}

TEST_F(PartHandlerTest, PrefixDirectoryOthersControlIsRefused)
{
    TempDir elsewhere;
    struct Case
    {
        std::string name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        { "a link", [&] { fs::create_directory_symlink(elsewhere.path(), prefixDir); } },
        { "writable by all",
          [&]
          {
              // The umask can take bits away from a newly made directory, so the mode is set in a
              // second step.
              fs::create_directory(prefixDir);
              ::chmod(prefixDir.c_str(), 0777);
          } },
        { "another user's",
          [&]
          {
              fs::create_directory(prefixDir);
              // Giving a directory to another user takes root privileges, so this case depends on
              // having them.
              ASSERT_EQ(0, ::chown(prefixDir.c_str(), 65534, 65534));
          } },
        { "a plain file", [&] { writeFile(prefixDir, "x"); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases use the same prefixDir, so the link, directory or file from the case before
        // has to go first.
        TearDown();
        c.prepare();
        LogCapture log("error");
        PartHandler handler(prefix);
        std::istringstream data("secret upload");
        handler.handlePart(partHeader("form-data; name=\"f\"; filename=\"t.txt\""), data);
        EXPECT_TRUE(handler.getReceivedFiles().empty());
        // Matters for the link: nothing may have been written through it into the directory it
        // points to.
        EXPECT_TRUE(elsewhere.entries().empty());
        EXPECT_TRUE(log.contains("upload refused")) << log.all();
    }
}

TEST_F(PartHandlerTest, NestedPrefixIsMadeWithPrivateDirectories)
{
    PartHandler handler(prefix + "/inner");
    std::istringstream data("x");
    handler.handlePart(partHeader("form-data; name=\"f\"; filename=\"t.txt\""), data);
    const fs::path stored(handler.getFilename("f"));
    EXPECT_EQ(fs::path(prefixDir + "/inner"), stored.parent_path().parent_path());
    // Both levels must be private, not just the innermost one that holds the uploads.
    EXPECT_EQ(0700u, mode(prefixDir));
    EXPECT_EQ(0700u, mode(prefixDir + "/inner"));
    handler.removeFiles();
}

TEST_F(PartHandlerTest, RemovalFailureIsLoggedAndTheRestGoes)
{
    PartHandler handler(prefix);
    for (const char* field : { "a", "b" })
    {
        std::istringstream data("x");
        handler.handlePart(
            partHeader(std::string("form-data; name=\"") + field + "\"; filename=\"f.txt\""), data);
    }
    const std::string gone = handler.getFilename("a");
    const std::string kept = handler.getFilename("b");
    // Only the file is deleted and its directory stays, which is enough to make the removal of "a"
    // fail.
    fs::remove(gone);

    LogCapture log("error");
    handler.removeFiles();
    EXPECT_TRUE(log.contains("Error while removing upload temporary: '" + gone + "' - "))
        << log.all();
    // The handler forgets the failed entry too, and the failure does not keep the directory of "b"
    // from being removed.
    EXPECT_TRUE(handler.getReceivedFiles().empty());
    EXPECT_FALSE(fs::exists(fs::path(kept).parent_path()));
}

TEST_F(PartHandlerTest, DumpListsFieldsAndPaths)
{
    PartHandler handler(prefix);
    testing::internal::CaptureStdout();
    handler.dumpReceivedFiles();
    EXPECT_EQ("No files received!\n", testing::internal::GetCapturedStdout());

    std::istringstream data("x");
    handler.handlePart(partHeader("form-data; name=\"doc\"; filename=\"d.txt\""), data);
    // GoogleTest allows one capture of standard output at a time, so the first had to be ended by
    // GetCapturedStdout before this one starts.
    testing::internal::CaptureStdout();
    handler.dumpReceivedFiles();
    // One line for a file: the field name, a tab and the full stored path, not the client's file
    // name.
    EXPECT_EQ("Received files:\n===============\ndoc\t" + handler.getFilename("doc") + '\n',
              testing::internal::GetCapturedStdout());
    handler.removeFiles();
}
