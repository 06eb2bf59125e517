/*
 * Independent helpers that split and check URLs, edit text for logs, turn lists and JSON into
 * maps, and make a temporary directory. They share no state; getFilenameFromURL builds on
 * splitUrl, and formatLinesForLog on replace. A misformed map entry is logged and skipped, while
 * invalid JSON throws.
 */
#include "TextUtil.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <sys/types.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "Log.hpp"
#include "RandomUtil.hpp"

namespace Util
{
namespace
{
// Plain ranges rather than isalpha, which depends on the locale and is undefined for negative char
// values other than EOF.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

std::tuple<std::string, std::string, std::string, std::string> splitUrl(const std::string& url)
{
    const std::size_t queryPos = url.find('?');
    const std::string query = queryPos == std::string::npos ? std::string() : url.substr(queryPos);
    // The query is cut off first, so that a '/' or '.' in it is not taken for the path's.
    // "dir/b.tar.gz?v=1.2" gives "dir/", "b.tar", ".gz" and "?v=1.2".
    const std::string rest = url.substr(0, queryPos);

    std::string base = rest;
    std::string filename;
    const std::size_t slash = rest.rfind('/');
    if (slash != std::string::npos)
    {
        base = rest.substr(0, slash + 1);
        filename = rest.substr(slash + 1);
    }

    // Text that ends in '/' has nothing after its last slash; all of it before the query then
    // becomes the name, and the base is empty.
    if (filename.empty())
    {
        filename = rest;
        base.clear();
    }

    std::string extension;
    const std::size_t dot = filename.rfind('.');
    if (dot != std::string::npos)
    {
        extension = filename.substr(dot);
        filename.resize(dot);
    }

    return std::make_tuple(base, filename, extension, query);
}

std::string getFilenameFromURL(const std::string& url) { return std::get<1>(splitUrl(url)); }

bool isValidURIScheme(const std::string& scheme)
{
    return !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), isAsciiLetter);
}

bool isValidURIHost(const std::string& host)
{
    return !host.empty() &&
           std::all_of(host.begin(), host.end(),
                       [](char c) {
                           return isAsciiLetter(c) || isAsciiDigit(c) ||
                                  std::strchr("-.:[]_", c) != nullptr;
                       });
}

std::string replace(std::string text, const std::string& from, const std::string& to)
{
    // find matches an empty text at every position, so the loop below would never end.
    if (from.empty())
        return text;

    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos)
    {
        text.replace(pos, from.size(), to);
        // Steps over the inserted text; replacing "a" by "aa" would otherwise keep finding its own
        // output.
        pos += to.size();
    }
    return text;
}

std::string formatLinesForLog(const std::string& text)
{
    std::string lines = text;
    if (!lines.empty() && lines.back() == '\n')
        lines.pop_back();
    return replace(lines, "\n", " / ");
}

std::string getHumanizedBytes(std::uint64_t bytes)
{
    static const char* const prefixes[] = { "", "ki", "Mi", "Gi", "Ti" };
    double value = static_cast<double>(bytes);
    std::size_t divisions = 0;
    // At most 4 divisions keep the index inside prefixes, so larger counts stay in TiB. 1536 is
    // divided once and gives "1.5 kiB".
    while (value >= 1024 && divisions < 4)
    {
        value /= 1024;
        ++divisions;
    }

    std::ostringstream oss;
    oss << std::fixed << std::setprecision(1) << value << ' ' << prefixes[divisions] << 'B';
    return oss.str();
}

std::size_t findInVector(const std::vector<char>& bytes, const char* text)
{
    // The search goes by the length of bytes, so a NUL in the data does not end it. An empty text
    // is found at 0, unless bytes is empty too.
    const auto it = std::search(bytes.begin(), bytes.end(), text, text + std::strlen(text));
    return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

std::map<std::string, std::string> stringVectorToMap(const std::vector<std::string>& entries,
                                                     char delimiter)
{
    std::map<std::string, std::string> result;
    for (const std::string& entry : entries)
    {
        const std::size_t pos = entry.find(delimiter);
        if (pos == std::string::npos)
        {
            LOG_WRN("Util::stringVectorToMap => record is misformed: " << entry);
            continue;
        }
        result[entry.substr(0, pos)] = entry.substr(pos + 1);
    }
    return result;
}

std::map<std::string, std::string> JsonToMap(const std::string& json)
{
    std::map<std::string, std::string> result;
    if (json.empty())
        return result;

    Poco::JSON::Parser parser;
    const Poco::JSON::Object::Ptr object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    for (const auto& member : *object)
        result[member.first] = member.second.convert<std::string>();
    return result;
}

std::string createRandomTmpDir(std::string root)
{
    if (root.empty())
    {
        for (const char* name : { "TMPDIR", "TEMP", "TMP" })
        {
            const char* value = std::getenv(name);
            // A variable set to an empty text counts as unset, and the next name is tried.
            if (value != nullptr && *value != '\0')
            {
                root = value;
                break;
            }
        }
        if (root.empty())
            root = "/tmp";
    }

    const std::string path = root + "/zorv-" + Util::rng::getFilename(16);
    // mkdir makes one level and fails on an existing path, so root must exist and a directory
    // already there is never taken over.
    if (::mkdir(path.c_str(), S_IRWXU) != 0)
    {
        LOG_SYS("Failed to create random temp directory [" << path << ']');
        return root;
    }
    return path;
}
} // namespace Util
