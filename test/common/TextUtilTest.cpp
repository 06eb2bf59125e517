/*
 * Checks the text helpers of Util against tables of inputs and expected results, and the creation
 * of random temporary directories against the real file system. The table tests are independent of
 * each other and touch no shared state. Tests of logged warnings and errors create a LogCapture
 * before the call and count the matching records afterwards. The directory tests share a fixture
 * that makes a root of their own and removes it together with what was made below it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

#include <Poco/Exception.h>

#include "../support/LogCapture.hpp"
#include "../support/ScopedEnv.hpp"
#include "TextUtil.hpp"

TEST(TextUtilTest, SplitUrl)
{
    // In each row the four parts joined together give the url again. The query is cut off first,
    // so the slash and dot in "?p=a/b.c" do not move the base or the extension. A url that ends in
    // a slash gets no base: "x.y/z/" splits at its dot into "x" and ".y/z/".
    const struct
    {
        const char* url;
        const char* base;
        const char* filename;
        const char* extension;
        const char* query;
    } cases[] = {
        { "/a/b/report.final.odt?x=1&y=2", "/a/b/", "report.final", ".odt", "?x=1&y=2" },
        { "report.odt", "", "report", ".odt", "" },
        { "/a/b/", "", "/a/b/", "", "" },
        { ".profile", "", "", ".profile", "" },
        { "x.y/z/", "", "x", ".y/z/", "" },
        { "", "", "", "", "" },
        { "/d/f.odt?p=a/b.c", "/d/", "f", ".odt", "?p=a/b.c" },
        { "http://host/dir/file", "http://host/dir/", "file", "", "" },
        { "/a/b.c/file", "/a/b.c/", "file", "", "" },
        { "?only=query", "", "", "", "?only=query" },
        { "/file.odt?", "/", "file", ".odt", "?" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(std::make_tuple(std::string(c.base), std::string(c.filename),
                                  std::string(c.extension), std::string(c.query)),
                  Util::splitUrl(c.url))
            << c.url;
        // The filename comes without its extension, the same as the second part of splitUrl.
        EXPECT_EQ(c.filename, Util::getFilenameFromURL(c.url)) << c.url;
    }
}

TEST(TextUtilTest, ValidUriSchemeAndHost)
{
    // A scheme may hold letters only, which is narrower than the URI standard: "http2" and "a+b"
    // are refused. A host may also hold digits, dots, colons, square brackets, underscores and
    // hyphens, but no slash or space.
    const struct
    {
        const char* text;
        bool scheme;
        bool host;
    } cases[] = {
        { "https", true, true },
        { "", false, false },
        { "http2", false, true },
        { "a+b", false, false },
        { "example.com", false, true },
        { "[::1]:9980", false, true },
        { "my_host-1", false, true },
        { "host/path", false, false },
        { "host name", false, false },
        { "h\xc3\xa9", false, false }, // non-ASCII letters are not letters here
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.scheme, Util::isValidURIScheme(c.text)) << c.text;
        EXPECT_EQ(c.host, Util::isValidURIHost(c.text)) << c.text;
    }
}

TEST(TextUtilTest, Replace)
{
    // The scan continues behind the inserted text. With "a" replaced by "aa", "aaa" grows to
    // exactly six letters; searching the inserted text again would not come to an end.
    const struct
    {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        { "aaa", "a", "aa", "aaaaaa" }, // replacements are not searched again
        { "abc", "", "x", "abc" },
        { "abcabc", "bc", "", "aa" },
        { "abc", "x", "y", "abc" },
        { "", "a", "b", "" },
        { "a.b.c", ".", " / ", "a / b / c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::replace(c.text, c.from, c.to)) << c.text;
}

TEST(TextUtilTest, FormatLinesForLog)
{
    EXPECT_EQ("line", Util::formatLinesForLog("line\n"));
    EXPECT_EQ("one / two", Util::formatLinesForLog("one\ntwo"));
    // Just one trailing newline is dropped. The other one still becomes a separator, which is why
    // the result ends in " / ".
    EXPECT_EQ("one / two / ", Util::formatLinesForLog("one\ntwo\n\n"));
    EXPECT_EQ("", Util::formatLinesForLog(""));
}

TEST(TextUtilTest, HumanizedBytes)
{
    const struct
    {
        // The shifted values are cast before the shift because 3 << 30 does not fit in a 32-bit
        // int. Units change at 1024, so 1023 is still shown in bytes and 1536 becomes 1.5 kiB.
        std::uint64_t bytes;
        const char* expected;
    } cases[] = {
        { 0, "0.0 B" },
        { 100, "100.0 B" },
        { 1023, "1023.0 B" },
        { 1024, "1.0 kiB" },
        { 1536, "1.5 kiB" },
        { 1024 * 1024, "1.0 MiB" },
        { std::uint64_t(3) << 30, "3.0 GiB" },
        { std::uint64_t(1) << 40, "1.0 TiB" },
        { std::uint64_t(1) << 50, "1024.0 TiB" }, // no unit beyond Ti
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::getHumanizedBytes(c.bytes)) << c.bytes;
}

TEST(TextUtilTest, FindInVector)
{
    // Five bytes with a NUL in the middle. The search must go by the size of the vector and not
    // stop at the NUL, so "cd" is found at index 3.
    const std::string withNul("ab\0cd", 5);
    const struct
    {
        std::string bytes;
        const char* text;
        std::size_t expected;
    } cases[] = {
        { "hello world", "world", 6 },
        { "hello world", "o", 4 },
        { "hello", "hello!", std::string::npos },
        { "xa", "ab", std::string::npos }, // a partial match at the end is no match
        { "abc", "", 0 },
        { "", "", std::string::npos },
        { withNul, "cd", 3 },
    };
    for (const auto& c : cases)
    {
        const std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(c.expected, Util::findInVector(bytes, c.text)) << c.text;
    }
}

TEST(TextUtilTest, StringVectorToMapSkipsAndWarnsAboutMisformedEntries)
{
    LogCapture log;
    // An entry is split at its first separator, so "b=2=3" maps b to "2=3". For a repeated key the
    // last entry wins, and "=empty" is accepted with an empty key. Only "c", which has no
    // separator, is skipped.
    const auto map = Util::stringVectorToMap({ "a=1", "b=2=3", "c", "a=4", "=empty" }, '=');
    const std::map<std::string, std::string> expected = { { "a", "4" },
                                                          { "b", "2=3" },
                                                          { "", "empty" } };
    EXPECT_EQ(expected, map);
    EXPECT_EQ(1u, log.countLevel("WRN", "Util::stringVectorToMap => record is misformed: c|"));
    // Counts warnings of whatever text, so the accepted entries must not have logged one.
    EXPECT_EQ(1u, log.countLevel("WRN"));
}

TEST(TextUtilTest, JsonToMap)
{
    EXPECT_TRUE(Util::JsonToMap("").empty());

    // Numbers and booleans arrive as their JSON text, since the map holds strings only.
    const auto map = Util::JsonToMap(R"({"s": "text", "n": 42, "b": true, "f": 1.5})");
    const std::map<std::string, std::string> expected = {
        { "b", "true" }, { "f", "1.5" }, { "n", "42" }, { "s", "text" }
    };
    EXPECT_EQ(expected, map);

    // Written as try and catch because the message is compared too, which EXPECT_THROW cannot do.
    try
    {
        Util::JsonToMap(R"({"a": null})");
        FAIL() << "a null member must throw";
    }
    catch (const Poco::InvalidAccessException& exc)
    {
        EXPECT_EQ("Can not convert empty value.", exc.message());
    }

    EXPECT_THROW(Util::JsonToMap("not json"), Poco::Exception);
    // Valid JSON, but an array has no member names to use as keys.
    EXPECT_THROW(Util::JsonToMap("[1, 2]"), Poco::Exception);
}

// Gives each test its own empty root directory, so that names made by one test cannot meet those
// of another.
class RandomTmpDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must be a writable array: mkdtemp replaces the six X characters in place, and the result
        // is read back from it.
        char pattern[] = "/tmp/sorvane-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        _root = pattern;
    }

    void TearDown() override
    {
        // The made directories go first, because rmdir removes only empty directories and would
        // fail on the root otherwise.
        for (const std::string& dir : _made)
            ::rmdir(dir.c_str());
        ::rmdir(_root.c_str());
    }

    /// The path made below root, checked to be a fresh private directory.
    void expectMadeBelow(const std::string& root, const std::string& path)
    {
        // Recorded before the checks, because a failing ASSERT leaves this function early and the
        // directory must still be removed in TearDown.
        _made.push_back(path);
        const std::string prefix = root + "/zorv-";
        ASSERT_EQ(0u, path.find(prefix)) << path;
        // What follows the prefix is the random part: 16 characters, letters and digits only.
        const std::string name = path.substr(prefix.size());
        EXPECT_EQ(16u, name.size());
        EXPECT_EQ(std::string::npos,
                  name.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(0700u, st.st_mode & 0777);
    }

    std::string _root;
    std::vector<std::string> _made;
};

TEST_F(RandomTmpDirTest, CreatesPrivateDirectoryBelowRoot)
{
    const std::string first = Util::createRandomTmpDir(_root);
    expectMadeBelow(_root, first);
    const std::string second = Util::createRandomTmpDir(_root);
    expectMadeBelow(_root, second);
    EXPECT_NE(first, second);
}

TEST_F(RandomTmpDirTest, EmptyRootComesFromEnvironment)
{
    // Declared outside the block, so the path outlives the ScopedEnv, which is needed only during
    // the call.
    std::string path;
    {
        ScopedEnv tmpdir("TMPDIR", _root);
        path = Util::createRandomTmpDir();
    }
    expectMadeBelow(_root, path);
}

TEST_F(RandomTmpDirTest, FailureReturnsRootAndLogs)
{
    LogCapture log;
    // The parent does not exist, so the directory cannot be made. The caller then gets the root
    // back unchanged, and the log names the path that was tried along with the system's reason. No
    // cleanup entry is needed.
    const std::string missing = _root + "/missing";
    EXPECT_EQ(missing, Util::createRandomTmpDir(missing));
    EXPECT_EQ(1u, log.countLevel("ERR", "Failed to create random temp directory [" + missing + "/zorv-"));
    EXPECT_EQ(1u, log.countLevel("ERR", "No such file or directory)"));
}
