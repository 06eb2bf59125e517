#include "LoadCommand.hpp"

#include <vector>

namespace
{
/// The blank-separated words of the first line, empty words skipped.
std::vector<std::string> firstLineWords(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\n'));
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < line.size())
    {
        const std::size_t end = line.find(' ', start);
        const std::size_t stop = end == std::string::npos ? line.size() : end;
        if (stop > start)
            words.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return words;
}
} // namespace

namespace LoadCommand
{
bool isLoad(const std::string& prefixed)
{
    const std::vector<std::string> words = firstLineWords(prefixed);
    return words.size() >= 2 && words[1] == "load";
}

std::string withJail(const std::string& prefixed, const std::string& jailedUri,
                     const std::string& jailedUriAnonym)
{
    const std::vector<std::string> words = firstLineWords(prefixed);
    std::string text = words.at(0) + ' ' + words.at(1) + ' ' + (words.size() > 2 ? words[2] : "");
    text += " jail=" + jailedUri + " xjail=" + jailedUriAnonym + ' ';
    for (std::size_t i = 3; i < words.size(); ++i)
    {
        if (i > 3)
            text += ' ';
        text += words[i];
    }
    return text;
}
} // namespace LoadCommand
