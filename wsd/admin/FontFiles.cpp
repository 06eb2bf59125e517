#include "FontFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include <fontconfig/fontconfig.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "FileUtil.hpp"

#ifndef SORVANE_FONT_DIR
#define SORVANE_FONT_DIR "/usr/share/fonts/sorvane"
#endif

namespace
{
struct FontSetFree
{
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct StrSetFree
{
    void operator()(FcStrSet* set) const { FcStrSetDestroy(set); }
};
struct StrListFree
{
    void operator()(FcStrList* list) const { FcStrListDone(list); }
};
struct PatternFree
{
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetFree>;
using StrSet = std::unique_ptr<FcStrSet, StrSetFree>;
using StrList = std::unique_ptr<FcStrList, StrListFree>;
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

const FcChar8* fc(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

/// The error of the call that just failed; where is a directory of ours, never a font's name.
std::system_error failure(const char* what, const std::string& where = std::string())
{
    const int error = errno;
    return std::system_error(error, std::generic_category(),
                             where.empty() ? std::string(what) : what + (' ' + where));
}

/// The value text of one pattern element, as FcPatternFormat gives it.
std::string element(FcPattern* font, const char* format)
{
    FcChar8* text = FcPatternFormat(font, reinterpret_cast<const FcChar8*>(format));
    if (!text)
        return std::string();
    std::string value(reinterpret_cast<const char*>(text));
    FcStrFree(text);
    return value;
}

Poco::JSON::Object::Ptr describe(FcPattern* font)
{
    static const std::pair<const char*, const char*> Members[] = {
        { "family", "%{family}" },           { "familylang", "%{familylang}" },
        { "style", "%{style}" },             { "stylelang", "%{stylelang}" },
        { "weight", "%{weight}" },           { "slant", "%{slant}" },
        { "color", "%{color|downcase}" },    { "symbol", "%{symbol|downcase}" },
        { "variable", "%{variable|downcase}" }, { "lang", "%{lang}" },
    };

    Poco::JSON::Object::Ptr properties = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    int index = 0;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch)
        properties->set("index", index);
    else
        properties->set("index", element(font, "%{index}"));
    for (const auto& [name, format] : Members)
        properties->set(name, element(font, format));

    Poco::JSON::Object::Ptr entry = new Poco::JSON::Object;
    entry->set(element(font, "%{file|basename}"), properties);
    return entry;
}

/// Adds the fonts of every directory below top, top first, breadth first. A directory reached
/// twice (through a link) is scanned once, so a link loop ends.
void scanTree(FcFontSet* fonts, const std::string& top)
{
    std::deque<std::string> pending{ top };
    std::set<std::string> seen;
    while (!pending.empty())
    {
        const std::string dir = pending.front();
        pending.pop_front();
        std::error_code ec;
        const std::string real = std::filesystem::canonical(dir, ec).string();
        if (ec || !seen.insert(real).second)
            continue;

        const StrSet subdirs(FcStrSetCreate());
        if (!subdirs || !FcDirScan(fonts, subdirs.get(), nullptr, nullptr, fc(dir), FcTrue))
            continue;
        const StrList list(FcStrListCreate(subdirs.get()));
        while (const FcChar8* sub = list ? FcStrListNext(list.get()) : nullptr)
            pending.emplace_back(reinterpret_cast<const char*>(sub));
    }
}

/// Makes each missing directory of the path with mode 0755 whatever the umask.
void makeDirectories(const std::string& path)
{
    std::filesystem::path done;
    for (const std::filesystem::path& part : std::filesystem::path(path))
    {
        done /= part;
        struct stat st;
        if (::stat(done.c_str(), &st) == 0)
            continue;
        if (::mkdir(done.c_str(), 0755) != 0)
        {
            if (errno == EEXIST)
                continue;
            throw failure("Cannot make the font directory", done.native());
        }
        if (::chmod(done.c_str(), 0755) != 0)
            throw failure("Cannot set the mode of", done.native());
    }
}

/// The copy goes under a hidden name that the font scanners skip and is renamed over the
/// target, so a kit never sees half a font.
void installInto(const std::string& source, const std::string& directory, const std::string& name)
{
    makeDirectories(directory);
    FileUtil::copyDurably(source, directory + '/' + name, 0644);
}
} // namespace

namespace FontFiles
{
const char* builtInDirectory() { return SORVANE_FONT_DIR; }

std::string directory()
{
    const char* value = std::getenv("SORVANE_FONT_DIR");
    return value && *value ? value : builtInDirectory();
}

std::string templateDirectory(const std::string& sysTemplate) { return sysTemplate + directory(); }

bool isSafeName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

std::string listJson(const std::string& directory)
{
    Poco::JSON::Array list;
    {
        const FontSet fonts(FcFontSetCreate());
        if (fonts)
        {
            scanTree(fonts.get(), directory);
            for (int i = 0; i < fonts->nfont; ++i)
                list.add(describe(fonts->fonts[i]));
        }
    }
    // Nothing else of the server uses fontconfig: its configuration is not kept between lists.
    FcFini();

    std::ostringstream text;
    list.stringify(text);
    return text.str();
}

bool isReadable(const std::string& path)
{
    int count = 0;
    const Pattern face(FcFreeTypeQuery(fc(path), 0, nullptr, &count));
    return face != nullptr;
}

void install(const std::string& source, const std::string& name,
             const std::vector<std::string>& directories)
{
    if (!isSafeName(name))
        throw std::system_error(EINVAL, std::generic_category(), "Refused font name");
    for (const std::string& directory : directories)
        installInto(source, directory, name);
}

bool remove(const std::string& name, const std::vector<std::string>& directories)
{
    if (!isSafeName(name))
        return false;
    for (const std::string& directory : directories)
    {
        const std::string path = directory + '/' + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            throw failure("Cannot look at the font in", directory);
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw failure("Cannot remove the font from", directory);
    }
    return true;
}
} // namespace FontFiles
