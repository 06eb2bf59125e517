#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "../support/ScopedEnv.hpp"
#include "../support/TempDir.hpp"

#include "FontCommands.hpp"
#include "FontFiles.hpp"
#include "ZORVWSD.hpp"

namespace
{
namespace fs = std::filesystem;

/// A font file of the machine, or "" when it has none.
std::string machineFont()
{
    const std::string known = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (FontFiles::isReadable(known))
        return known;
    std::error_code ec;
    for (fs::recursive_directory_iterator it("/usr/share/fonts", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".ttf" && FontFiles::isReadable(it->path().string()))
            return it->path().string();
    return std::string();
}

#define NEED_FONT(font)                                                                            \
    const std::string font = machineFont();                                                        \
    if (font.empty())                                                                              \
    GTEST_SKIP() << "no TrueType font below /usr/share/fonts that fontconfig reads"

unsigned mode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Poco::JSON::Array::Ptr parse(const std::string& json)
{
    return Poco::JSON::Parser().parse(json).extract<Poco::JSON::Array::Ptr>();
}

/// The list's entries by the name of their only member.
std::map<std::string, Poco::JSON::Object::Ptr> byName(const std::string& json)
{
    std::map<std::string, Poco::JSON::Object::Ptr> entries;
    const Poco::JSON::Array::Ptr list = parse(json);
    for (std::size_t i = 0; i < list->size(); ++i)
    {
        const Poco::JSON::Object::Ptr entry = list->getObject(static_cast<unsigned>(i));
        EXPECT_EQ(1u, entry->size()) << json;
        entries[entry->begin()->first] = entry->getObject(entry->begin()->first);
    }
    return entries;
}

/// Font directories below a scratch directory: the environment's font directory and a system
/// template, both put back afterwards.
class FontDirs : public ::testing::Test
{
protected:
    FontDirs()
        : _env("SORVANE_FONT_DIR", _dir / "fonts")
        , _oldTemplate(ZORVWSD::SysTemplate)
    {
        ZORVWSD::SysTemplate = _dir / "systemplate";
    }
    ~FontDirs() override { ZORVWSD::SysTemplate = _oldTemplate; }

    std::string fonts() const { return _dir / "fonts"; }
    std::string templateFonts() const { return _dir.path() + "/systemplate" + fonts(); }

    TempDir _dir;

private:
    ScopedEnv _env;
    std::string _oldTemplate;
};
} // namespace

TEST(FontDirectoryTest, TheEnvironmentOverridesTheBuildsDirectory)
{
    EXPECT_EQ('/', FontFiles::builtInDirectory()[0]);
    const struct
    {
        const char* value;
        std::string expected;
    } cases[] = {
        { nullptr, FontFiles::builtInDirectory() },
        { "", FontFiles::builtInDirectory() },
        { "/srv/fonts", "/srv/fonts" },
    };
    for (const auto& c : cases)
    {
        ScopedEnv env("SORVANE_FONT_DIR", c.value);
        EXPECT_EQ(c.expected, FontFiles::directory()) << (c.value ? c.value : "unset");
        EXPECT_EQ("/jail/tmpl" + c.expected, FontFiles::templateDirectory("/jail/tmpl"));
    }
}

TEST(FontDirectoryTest, OnlyOnePathComponentIsAFontName)
{
    const struct
    {
        std::string name;
        bool safe;
    } cases[] = {
        { "DejaVuSans.ttf", true }, { "..ttf", true },        { "a b\"c.otf", true },
        { "", false },              { ".", false },           { "..", false },
        { "../x", false },          { "a/b", false },         { "/etc/passwd", false },
        { "x/", false },            { std::string("a\0/b", 4), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.safe, FontFiles::isSafeName(c.name)) << c.name;
}

TEST_F(FontDirs, DeleteFontRefusesNamesThatLeaveTheDirectory)
{
    fs::create_directories(fonts());
    const std::string outside = _dir.write("x", "keep");
    const std::string fontsOutside = _dir.write("fonts/../x2", "keep");
    const struct
    {
        const char* encoded;
        const char* answer;
    } cases[] = {
        { "..%2Fx", "deleteFontFail" },    { "%2e%2e%2Fx2", "deleteFontFail" },
        { "..", "deleteFontFail" },        { ".", "deleteFontFail" },
        { "a%2Fb", "deleteFontFail" },     { "%2Fetc%2Fpasswd", "deleteFontFail" },
        { "x%00", "deleteFontFail" },      { "bad%zz", "deleteFontFail" },
        { "gone.ttf", "deleteFontSuccess" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, FontCommands::deleteFont(c.encoded)) << c.encoded;
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(fontsOutside));
}

TEST_F(FontDirs, DeleteFontRemovesTheFileFromBothDirectoriesButNoDirectory)
{
    _dir.write("fonts/My Font.ttf", "font");
    _dir.write("systemplate" + fonts() + "/My Font.ttf", "font");
    _dir.write("fonts/sub.ttf/inner.ttf", "font");
    _dir.write("fonts/other.ttf", "font");

    EXPECT_EQ("deleteFontSuccess", FontCommands::deleteFont("My%20Font.ttf"));
    EXPECT_FALSE(fs::exists(fonts() + "/My Font.ttf"));
    EXPECT_FALSE(fs::exists(templateFonts() + "/My Font.ttf"));
    EXPECT_TRUE(fs::exists(fonts() + "/other.ttf"));

    EXPECT_EQ("deleteFontSuccess", FontCommands::deleteFont("sub.ttf"));
    EXPECT_TRUE(fs::exists(fonts() + "/sub.ttf/inner.ttf"));
    // Gone already: still a success.
    EXPECT_EQ("deleteFontSuccess", FontCommands::deleteFont("My%20Font.ttf"));
}

TEST_F(FontDirs, TheListHoldsEveryFontAtAnyDepthUnderItsFileName)
{
    NEED_FONT(font);
    fs::create_directories(fonts() + "/a/b");
    fs::copy_file(font, fonts() + "/top.ttf");
    fs::copy_file(font, fonts() + "/a/b/deep.ttf");
    fs::copy_file(font, fonts() + "/a/we\"ird\\name.ttf");
    _dir.write("fonts/a/notes.txt", "no font");
    // A link back up must not make the list endless.
    fs::create_directory_symlink(fonts(), fonts() + "/a/loop");

    const std::string json = FontFiles::listJson(fonts());
    const auto entries = byName(json);
    ASSERT_EQ((std::set<std::string>{ "top.ttf", "deep.ttf", "we\"ird\\name.ttf" }),
              [&entries]
              {
                  std::set<std::string> names;
                  for (const auto& entry : entries)
                      names.insert(entry.first);
                  return names;
              }())
        << json;
    EXPECT_EQ(3u, parse(json)->size()) << json;

    const Poco::JSON::Object::Ptr top = entries.at("top.ttf");
    std::vector<std::string> names;
    for (const auto& member : *top)
        names.push_back(member.first);
    const std::vector<std::string> expected{ "index", "family", "familylang", "style",
                                             "stylelang", "weight", "slant", "color",
                                             "symbol", "variable", "lang" };
    EXPECT_EQ(expected.size(), names.size()) << json;
    for (const std::string& name : expected)
        EXPECT_TRUE(top->has(name)) << name << ' ' << json;
    EXPECT_EQ(0, top->getValue<int>("index"));
    EXPECT_FALSE(top->getValue<std::string>("family").empty()) << json;
    EXPECT_FALSE(top->getValue<std::string>("lang").empty()) << json;
    for (const char* flag : { "color", "symbol", "variable" })
    {
        const std::string value = top->getValue<std::string>(flag);
        EXPECT_TRUE(value == "true" || value == "false") << flag << '=' << value;
    }
}

TEST_F(FontDirs, AnEmptyOrMissingDirectoryListsNoFont)
{
    fs::create_directories(fonts() + "/empty/sub");
    EXPECT_EQ("[]", FontFiles::listJson(fonts()));
    EXPECT_EQ("[]", FontFiles::listJson(_dir / "missing"));
}

TEST_F(FontDirs, InstallFontRefusesAFileFontconfigCannotRead)
{
    for (const std::string& content : { std::string("not a font"), std::string() })
    {
        const std::string upload = _dir.write("upload/fake.ttf", content);
        EXPECT_EQ("installFontFail", FontCommands::installFont(upload, "fake.ttf"));
    }
    EXPECT_EQ("installFontFail", FontCommands::installFont(_dir / "upload/missing", "missing"));
    EXPECT_FALSE(fs::exists(fonts()));
    EXPECT_FALSE(fs::exists(templateFonts()));
}

TEST_F(FontDirs, InstallFontPutsAReadableCopyIntoBothDirectories)
{
    NEED_FONT(font);
    const std::string upload = _dir / "upload/New Font.ttf";
    fs::create_directories(_dir / "upload");
    fs::copy_file(font, upload);
    ::chmod(upload.c_str(), 0600);
    // An earlier font of the name is replaced.
    _dir.write("fonts/New Font.ttf", "old");

    const mode_t oldMask = ::umask(077);
    const std::string answer = FontCommands::installFont(upload, "New Font.ttf");
    ::umask(oldMask);
    ASSERT_EQ("installFontSuccess", answer);

    for (const std::string& dir : { fonts(), templateFonts() })
    {
        const std::string installed = dir + "/New Font.ttf";
        EXPECT_EQ(0644u, mode(installed)) << installed;
        EXPECT_EQ(fs::file_size(font), fs::file_size(installed)) << installed;
        EXPECT_TRUE(FontFiles::isReadable(installed)) << installed;
        EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()))
            << "a temporary file stayed in " << dir;
    }
    // Made by the install despite the umask.
    EXPECT_EQ(0755u, mode(_dir / "systemplate"));
    EXPECT_EQ(0755u, mode(templateFonts()));
    EXPECT_EQ(1u, byName(FontFiles::listJson(fonts())).count("New Font.ttf"));
}

TEST_F(FontDirs, InstallFontFailsWhenADirectoryCannotBeMade)
{
    NEED_FONT(font);
    // A file where the font directory should be.
    _dir.write("fonts", "in the way");
    EXPECT_THROW(FontCommands::installFont(font, "f.ttf"), std::system_error);
    EXPECT_FALSE(fs::exists(templateFonts()));
}
