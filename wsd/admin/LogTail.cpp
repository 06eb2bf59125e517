#include "LogTail.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace
{
constexpr std::streamoff BlockSize = 16 * 1024;

/// Enough of the file's end to hold its last maxLines whole lines (or all of it); start is
/// set when the text begins at the file's start.
std::string readEnd(std::ifstream& in, std::size_t maxLines, bool& start)
{
    in.seekg(0, std::ios::end);
    std::streamoff pos = in.tellg();
    if (pos < 0)
        throw std::runtime_error("cannot seek in the log file");
    std::string tail;
    std::size_t newlines = 0;
    // A trailing line feed ends the last line, so one more than maxLines marks a whole first line.
    while (pos > 0 && newlines <= maxLines)
    {
        const std::streamoff size = std::min(BlockSize, pos);
        pos -= size;
        std::string block(static_cast<std::size_t>(size), '\0');
        in.seekg(pos);
        if (!in.read(&block[0], size))
            throw std::runtime_error("cannot read the log file");
        newlines += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
        tail.insert(0, block);
    }
    start = pos == 0;
    return tail;
}
} // namespace

namespace LogTail
{
std::string newestFirst(const std::string& path, std::size_t maxLines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || maxLines == 0)
        return std::string();

    bool start = false;
    const std::string tail = readEnd(in, maxLines, start);

    std::vector<std::string> lines;
    std::size_t begin = 0;
    if (!start)
        begin = tail.find('\n') + 1; // the first line is cut
    while (begin < tail.size())
    {
        const std::size_t end = tail.find('\n', begin);
        if (end == std::string::npos)
        {
            lines.push_back(tail.substr(begin));
            break;
        }
        lines.push_back(tail.substr(begin, end - begin));
        begin = end + 1;
    }

    std::string result;
    const std::size_t first = lines.size() > maxLines ? lines.size() - maxLines : 0;
    for (std::size_t i = lines.size(); i > first; --i)
        result += '\n' + lines[i - 1];
    return result;
}
} // namespace LogTail
