#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <Poco/URI.h>

#include "../support/TempDir.hpp"
#include "LocalRoots.hpp"

namespace
{
/// Documents below "docs", others beside it, and links between them.
class LocalRootsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _base = LocalRoots::realPath(_dir.path());
        ASSERT_FALSE(_base.empty());
        _dir.write("docs/a.odt", "a");
        _dir.write("docs/sub/b.odt", "b");
        _dir.write("docsx/c.odt", "c");
        _dir.write("outside/x", "x");
        std::filesystem::create_symlink("../outside/x", _dir / "docs/link-out");
        std::filesystem::create_symlink(_base + "/outside", _dir / "docs/dir-out");
        std::filesystem::create_symlink("sub/b.odt", _dir / "docs/inner");
        std::filesystem::create_directory_symlink(_base + "/docs", _dir / "docs-link");
    }

    /// What the roots admit for the URI text, shown below the base as "<base>".
    std::string admitted(const LocalRoots& roots, const std::string& uri) const
    {
        std::string path = roots.admit(Poco::URI(uri));
        if (path.compare(0, _base.size(), _base) == 0)
            path.replace(0, _base.size(), "<base>");
        return path;
    }

    TempDir _dir;
    std::string _base;
};

/// Runs in a working directory and goes back afterwards.
class WorkingDirectory
{
public:
    explicit WorkingDirectory(const std::string& path)
        : _previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(_previous); }

private:
    const std::filesystem::path _previous;
};
} // namespace

TEST(LocalRootsBelow, ElementByElement)
{
    const struct
    {
        const char* path;
        const char* directory;
        bool below;
    } cases[] = {
        { "/a/b/c", "/a/b", true },   { "/a/b/c/d", "/a/b", true }, { "/a/bc", "/a/b", false },
        { "/a/bc/d", "/a/b", false }, { "/a/b", "/a/b", false },    { "/a", "/a/b", false },
        { "/x", "/", true },          { "/", "/", false },          { "/a/b/c", "/a/b/", true },
        { "/a/b/c", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.below, LocalRoots::isBelow(c.path, c.directory))
            << c.path << " below " << c.directory;
}

TEST_F(LocalRootsTest, OnlyRealPathsBelowARootAreAdmitted)
{
    // With a trailing slash, as a setting may well be written.
    const LocalRoots roots({ _base + "/docs/" });
    ASSERT_TRUE(roots.isSet());
    EXPECT_EQ(std::vector<std::string>{ _base + "/docs" }, roots.directories());
    const std::string file = "file://" + _base;
    const struct
    {
        std::string uri;
        std::string admitted;
    } cases[] = {
        { file + "/docs/a.odt", "<base>/docs/a.odt" },
        { file + "/docs/sub/b.odt", "<base>/docs/sub/b.odt" },
        { file + "/docs/sub/../a.odt", "<base>/docs/a.odt" },
        { file + "/docs/sub/%2E%2E/a.odt", "<base>/docs/a.odt" },
        { file + "/docs/inner", "<base>/docs/sub/b.odt" },
        { file + "/docs/../outside/x", "" },
        { file + "/docs/%2e%2e/outside/x", "" },
        { file + "/docs/sub/%2e%2e/%2e%2e/outside/x", "" },
        { file + "/docs/link-out", "" },
        { file + "/docs/dir-out/x", "" },
        { file + "/docsx/c.odt", "" },
        { file + "/docs", "" },
        { file + "/docs/", "" },
        { file + "/docs/missing.odt", "" },
        { file + "/docs-link/a.odt", "<base>/docs/a.odt" },
        { "file:///etc/shadow", "" },
        { "file:///proc/self/environ", "" },
        { "file:///", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.admitted, admitted(roots, c.uri)) << c.uri;
}

TEST_F(LocalRootsTest, RelativePathsAndRootsResolveAgainstTheWorkingDirectory)
{
    const WorkingDirectory inBase(_base);
    for (const std::string root : { "docs", "./docs/", "docs-link", "outside/../docs" })
    {
        const LocalRoots roots({ root });
        EXPECT_EQ(std::vector<std::string>{ _base + "/docs" }, roots.directories()) << root;
        const struct
        {
            std::string uri;
            std::string admitted;
        } cases[] = {
            { "docs/a.odt", "<base>/docs/a.odt" },
            { "./docs/sub/b.odt", "<base>/docs/sub/b.odt" },
            { "docs/../outside/x", "" },
            { "docs/%2e%2e/outside/x", "" },
            { "outside/x", "" },
            { "docsx/c.odt", "" },
            { "a.odt", "" },
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.admitted, admitted(roots, c.uri)) << root << ": " << c.uri;
    }
}

TEST_F(LocalRootsTest, RootsAsConfigured)
{
    // Unset, every path is opened as it is given.
    const LocalRoots none;
    EXPECT_FALSE(none.isSet());
    EXPECT_EQ("/etc/shadow", admitted(none, "file:///etc/shadow"));
    EXPECT_FALSE(LocalRoots({ "" }).isSet());

    // A root that is no directory admits nothing, and nothing beside it either.
    for (const std::string& root : { _base + "/missing", _base + "/outside/x" })
    {
        const LocalRoots roots({ root });
        EXPECT_TRUE(roots.isSet()) << root;
        EXPECT_TRUE(roots.directories().empty()) << root;
        EXPECT_EQ("", admitted(roots, "file://" + _base + "/docs/a.odt")) << root;
        EXPECT_EQ("", admitted(roots, "file://" + _base + "/outside/x")) << root;
    }

    // Any of several roots; "/" admits every existing file.
    const LocalRoots two({ _base + "/missing", _base + "/docsx", _base + "/docs" });
    EXPECT_EQ("<base>/docsx/c.odt", admitted(two, "file://" + _base + "/docsx/c.odt"));
    EXPECT_EQ("<base>/docs/a.odt", admitted(two, "file://" + _base + "/docs/a.odt"));
    EXPECT_EQ("", admitted(two, "file://" + _base + "/outside/x"));
    EXPECT_EQ("<base>/outside/x", admitted(LocalRoots({ "/" }), "file://" + _base + "/outside/x"));
}
