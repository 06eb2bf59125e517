/*
 * Compares an archive's name listing with its long listing, line by line, and returns the first
 * reason to refuse it, or an empty string. checkTar and checkZip split both texts with lines, test
 * that the line counts fit, and leave each member's type, name match and path to checkMembers. The
 * pairing is by position, so both listings must be in the same order.
 */
#include "ArchiveCheck.hpp"

namespace
{
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size()
           && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/// Each long line's member type (its first character) must be one of types, and the line
/// must end with the member's name, so that both listings speak of the same members.
std::string checkMembers(const std::vector<std::string>& names,
                         const std::vector<std::string>& longLines, std::size_t first,
                         const std::string& types)
{
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        const std::string& line = longLines[first + i];
        if (line.empty() || types.find(line[0]) == std::string::npos)
            return "not a plain file or directory: " + names[i];
        // The space in front ties the match to the start of the name: a line ending in " xa.txt"
        // does not pass for "a.txt".
        if (names[i].empty() || !endsWith(line, ' ' + names[i]))
            return "the listings disagree at: " + names[i];
        const std::string refused = ArchiveCheck::refusedName(names[i]);
        if (!refused.empty())
            return refused + " name: " + names[i];
    }
    return std::string();
}
} // namespace

namespace ArchiveCheck
{
std::string refusedName(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return "absolute";
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = name.find_first_of("/\\", start);
        // The whole component is compared, so "a/../b" is refused at its second component while
        // "..a" and "a..b" pass.
        if (name.compare(start, end == std::string::npos ? end : end - start, "..") == 0)
            return "parent";
        if (end == std::string::npos)
            return std::string();
        // After a closing separator, as in "dir/", start equals the size; compare accepts that as
        // an empty component and the name passes.
        start = end + 1;
    }
}

std::string checkTar(const std::string& names, const std::string& longList)
{
    const std::vector<std::string> members = lines(names);
    const std::vector<std::string> longLines = lines(longList);
    if (members.size() != longLines.size())
        return "the listings disagree";
    return checkMembers(members, longLines, 0, "-d");
}

std::string checkZip(const std::string& names, const std::string& longList)
{
    const std::vector<std::string> members = lines(names);
    const std::vector<std::string> longLines = lines(longList);
    // Five members need eight long lines.
    if (longLines.size() != members.size() + 3)
        return "the listings disagree";
    // '?': a file made where there are no Unix file types.
    return checkMembers(members, longLines, 2, "-d?");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    // An empty text gives no lines, and a closing newline adds no empty one: "a\nb\n" gives two.
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}
} // namespace ArchiveCheck
