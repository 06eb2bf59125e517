// The upload of a conversion or an insert-file: a private directory per request, a safe name,
// one file, and nothing left behind when the request does not take it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Net/MessageHeader.h>

#include "../support/TempDir.hpp"
#include "ConvertToPartHandler.hpp"

namespace
{
// The name goes between quotes without escaping, so callers must pass one that contains no quote
// or backslash.
Poco::Net::MessageHeader filePart(const std::string& filename)
{
    Poco::Net::MessageHeader header;
    header.set("Content-Disposition", "form-data; name=\"data\"; filename=\"" + filename + '"');
    return header;
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat() looks at a link itself and not at its target. The mask keeps the set-id and sticky bits
// along with the permissions, and 0 on failure can never pass for 0700.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

/// The writes of one handler below a fresh root.
class ConvertToPartHandlerTest : public ::testing::Test
{
protected:
    // Feeds one upload to the handler and returns the path it recorded. An exception from
    // handlePart() passes through to the test.
    std::string store(ConvertToPartHandler& handler, const std::string& filename,
                      const std::string& content)
    {
        std::istringstream stream(content);
        Poco::Net::MessageHeader header = filePart(filename);
        handler.handlePart(header, stream);
        return handler.getFilename();
    }

    TempDir dir;
    // Only named here, not created, so the handler has to make it. It is built from dir and must
    // therefore be declared after it.
    std::string root = dir / "convert-to";
};
} // namespace

// Anything up to the last slash or backslash is cut off, and spaces, quotes and control characters
// are dropped. Dots before the last one go as well, so "report.final.xlsx" becomes
// "reportfinal.xlsx". An empty stem becomes "document", which turns ".hidden" into
// "document.hidden".
TEST(ConvertToPartHandlerNames, StoredNamesAreSafeAndKeepTheExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        { "in.docx", "in.docx" },
        { "report.final.xlsx", "reportfinal.xlsx" },
        { "C:\\Users\\me\\report.ods", "report.ods" },
        { "../../etc/passwd", "passwd" },
        { "", "document" },
        { ".", "document" },
        { "..", "document" },
        { ".hidden", "document.hidden" },
        { "a b\r\n\"c\".pdf", "abc.pdf" },
        { "na\x01me\x7f.odt", "name.odt" },
        { "noextension", "noextension" },
        { "x.d\x01o;c", "x.doc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, ConvertToPartHandler::safeName(c.first)) << c.first;

    // A name of 504 characters must be shortened in its stem, because the extension has to
    // survive.
    const std::string longName = ConvertToPartHandler::safeName(std::string(500, 'a') + ".pdf");
    EXPECT_LE(longName.size(), ConvertToPartHandler::MaxNameLength);
    EXPECT_EQ(".pdf", longName.substr(longName.size() - 4));
}

TEST_F(ConvertToPartHandlerTest, EachUploadGetsAPrivateDirectoryThatGoesWithTheHandler)
{
    std::string first;
    std::string second;
    {
        // Both handlers are alive at once and get the same file name, so only separate directories
        // keep the second upload from overwriting the first.
        ConvertToPartHandler a(true, root);
        ConvertToPartHandler b(true, root);
        first = store(a, "in.docx", "first bytes");
        second = store(b, "in.docx", "second bytes");
        EXPECT_NE(std::filesystem::path(first).parent_path(),
                  std::filesystem::path(second).parent_path());
        EXPECT_EQ(0700u, modeOf(root));
        EXPECT_EQ(0700u, modeOf(std::filesystem::path(first).parent_path()));
        EXPECT_EQ("first bytes", readText(first));
        EXPECT_EQ("in.docx", std::filesystem::path(first).filename());

        // A taken file stays for its new owner.
        b.takeFile();
    }
    // The handler's end removes the whole directory of an upload that was not taken, not just the
    // file in it.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(first).parent_path()));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(ConvertToPartHandlerTest, ASecondFilePartIsRefusedAndTheFirstRemoved)
{
    std::string first;
    {
        ConvertToPartHandler handler(true, root);
        first = store(handler, "one.odt", "one");
        EXPECT_THROW(store(handler, "two.odt", "two"), std::exception);
        // The refused part must not replace the recorded path.
        EXPECT_EQ(first, handler.getFilename());
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(first).parent_path()));
    // The shared root stays, but neither upload may leave a directory in it.
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(ConvertToPartHandlerTest, APartWithoutAFileNameIsNotStored)
{
    ConvertToPartHandler handler(true, root);
    Poco::Net::MessageHeader header;
    header.set("Content-Disposition", "form-data; name=\"format\"");
    std::istringstream stream("pdf");
    handler.handlePart(header, stream);
    EXPECT_EQ("", handler.getFilename());
    // A plain form field touches no disk at all: even the root is not created.
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(ConvertToPartHandlerTest, AFileOverTheBoundIsRefusedAndRemoved)
{
    std::string stored;
    {
        // The bound is in bytes and inclusive: 10001 is refused here, and 10000 is accepted at the
        // end.
        ConvertToPartHandler handler(true, root, 10000);
        EXPECT_THROW(store(handler, "big.odt", std::string(10001, 'x')), std::exception);
        stored = handler.getFilename();
        // The path is recorded although the store failed. With an empty path the existence check
        // below would pass without proving anything.
        ASSERT_FALSE(stored.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_TRUE(std::filesystem::is_empty(root));

    ConvertToPartHandler handler(true, root, 10000);
    EXPECT_NO_THROW(store(handler, "fits.odt", std::string(10000, 'x')));
}

TEST_F(ConvertToPartHandlerTest, AFileThatCannotBeWrittenIsAFailure)
{
    ConvertToPartHandler handler(true, root);
    Poco::Net::MessageHeader header = filePart("in.odt");
    // A stream that fails while it is read, as a broken body does.
    std::istringstream failing;
    // Nothing can be read from a stream in this state. Without an error, the broken upload would
    // look like an empty file.
    failing.setstate(std::ios::badbit);
    EXPECT_THROW(handler.handlePart(header, failing), std::exception);
}

TEST_F(ConvertToPartHandlerTest, AnUnsafeRootIsRefused)
{
    struct Case
    {
        const char* name;
        // Puts an unacceptable root in place before the handler sees it; the second path is used
        // only as the target of the symbolic link.
        void (*prepare)(const std::string& root, const std::string& elsewhere);
    };
    // The modes are set with chmod() because the umask affects what create_directory() gives.
    const Case cases[] = {
        { "a symbolic link", [](const std::string& r, const std::string& e)
          { std::filesystem::create_directory(e); std::filesystem::create_directory_symlink(e, r); } },
        { "open to others", [](const std::string& r, const std::string&)
          { std::filesystem::create_directory(r); ::chmod(r.c_str(), 0755); } },
        { "a file", [](const std::string& r, const std::string&) { writeFile(r, "x"); } },
        { "another user's", [](const std::string& r, const std::string&)
          { std::filesystem::create_directory(r); ::chmod(r.c_str(), 0700);
            // Giving a directory away needs privileges, so a failure is expected for ordinary
            // users; the empty body only consumes the result.
            if (::chown(r.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {} } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string unsafe = scratch / "convert-to";
        c.prepare(unsafe, scratch / "elsewhere");
        // Without root rights the chown() above fails and leaves the user's own 0700 directory,
        // which is a valid root, so there is nothing to refuse.
        if (std::string(c.name) == "another user's" && ::geteuid() != 0)
            continue;
        ConvertToPartHandler handler(true, unsafe);
        std::istringstream stream("bytes");
        Poco::Net::MessageHeader header = filePart("in.odt");
        EXPECT_THROW(handler.handlePart(header, stream), std::exception);
        EXPECT_EQ("", handler.getFilename());
        // This directory exists only in the symbolic link case, where it shows that nothing was
        // written through the link.
        if (std::filesystem::exists(scratch / "elsewhere"))
        {
            EXPECT_TRUE(std::filesystem::is_empty(scratch / "elsewhere"));
        }
    }
}
