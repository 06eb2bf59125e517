/*
 * Hides credentials in protocol bytes and messages before they are logged. hideSecretsInBytes
 * walks a raw buffer line by line: a secret header line keeps its name and loses its value, while
 * any other line goes through appendWords, which cleans it word by word. The loggableMessage
 * overloads serve single protocol messages, chaining abbreviation, password hiding and the query
 * scanner. All of them build new text and leave their input unchanged.
 */
#include "SecretMask.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "Anonymizer.hpp"
#include "FileUtil.hpp"
#include "Protocol.hpp"

namespace
{
constexpr const char* SecretHeaders[] = { "authorization", "proxy-authorization", "cookie" };
const std::string SecretMask = "<hidden>";

// Blanks and all control characters, line ends included. The cast keeps bytes from 0x80 up from
// counting as negative, so UTF-8 text stays inside words.
bool isSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string lowered(const std::string& text)
{
    std::string result = text;
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char.
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool looksLikeUrl(const std::string& word)
{
    // The word must not be empty; appendWords passes only words of at least one character.
    return word[0] == '/' || word.find("://") != std::string::npos;
}

/// Where the value of a secret header line starts, or npos for any other line.
std::size_t secretHeaderValue(const std::vector<char>& bytes, std::size_t begin, std::size_t end)
{
    // The name has to start the line and run up to the colon without a blank, so "GET /a:b" is no
    // header: the scan stops at the blank after "GET".
    std::size_t colon = begin;
    while (colon < end && bytes[colon] != ':' && !isSeparator(bytes[colon]))
        ++colon;
    if (colon == begin || colon == end || bytes[colon] != ':')
        return std::string::npos;
    const std::string name(bytes.begin() + begin, bytes.begin() + colon);
    return Util::isSecretHeaderName(name) ? colon + 1 : std::string::npos;
}

void appendWords(std::vector<char>& out, const std::vector<char>& bytes, std::size_t begin,
                 std::size_t end)
{
    std::size_t pos = begin;
    while (pos < end)
    {
        if (isSeparator(bytes[pos]))
        {
            // Separators are copied one by one, so the spacing and line ends of the input survive.
            out.push_back(bytes[pos++]);
            continue;
        }
        std::size_t wordEnd = pos;
        while (wordEnd < end && !isSeparator(bytes[wordEnd]))
            ++wordEnd;
        const std::string word(bytes.begin() + pos, bytes.begin() + wordEnd);
        const std::string shown =
            looksLikeUrl(word) ? FileUtil::anonymizeUrl(word) : Util::hideSecretQueryValues(word);
        out.insert(out.end(), shown.begin(), shown.end());
        pos = wordEnd;
    }
}

/// The line's terminator ("\r\n" or "\n") starts here.
std::size_t contentEnd(const std::vector<char>& bytes, std::size_t begin, std::size_t end)
{
    // The "\n" is taken off before the "\r": "ab\r\n" and "ab\n" both end after "ab", and a last
    // line without a terminator may still lose a single "\r".
    if (end > begin && bytes[end - 1] == '\n')
        --end;
    if (end > begin && bytes[end - 1] == '\r')
        --end;
    return end;
}
} // namespace

namespace Util
{
bool isSecretHeaderName(const std::string& name)
{
    const std::string lower = lowered(name);
    for (const char* secret : SecretHeaders)
        if (lower == secret)
            return true;
    return false;
}

std::vector<char> hideSecretsInBytes(const std::vector<char>& bytes)
{
    std::vector<char> out;
    out.reserve(bytes.size());
    std::size_t begin = 0;
    while (begin < bytes.size())
    {
        std::size_t end = begin;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        // The "\n" belongs to the line it ends; the last line may have none.
        if (end < bytes.size())
            ++end;

        const std::size_t content = contentEnd(bytes, begin, end);
        const std::size_t value = secretHeaderValue(bytes, begin, content);
        if (value != std::string::npos)
        {
            // Copies up to and including the colon, then the mask, then the original terminator:
            // "Cookie: a=1\r\n" becomes "Cookie: <hidden>\r\n".
            out.insert(out.end(), bytes.begin() + begin, bytes.begin() + value);
            out.push_back(' ');
            out.insert(out.end(), SecretMask.begin(), SecretMask.end());
            out.insert(out.end(), bytes.begin() + content, bytes.begin() + end);
        }
        else
            appendWords(out, bytes, begin, end);
        begin = end;
    }
    return out;
}

std::string loggableMessage(const std::string& message)
{
    if (message.empty())
        return message;
    return hideSecretQueryValues(hidePasswordItems(ZORVProtocol::getAbbreviatedMessage(message)));
}

std::string loggableMessage(const char* message, int length)
{
    return hideSecretQueryValues(
        hidePasswordItems(ZORVProtocol::getAbbreviatedMessage(message, length)));
}

std::string hidePasswordItems(const std::string& text)
{
    // Without a newline find gives npos, and substr then keeps the whole text.
    std::string line = text.substr(0, text.find('\n'));
    static const std::string item = "password=";
    for (std::size_t pos = line.find(item); pos != std::string::npos;
         pos = line.find(item, pos + 1))
    {
        // Only an item at the start of a word counts: "xpassword=1" is left alone.
        if (pos != 0 && line[pos - 1] != ' ')
            continue;
        const std::size_t begin = pos + item.size();
        // Without a further blank the value runs to the end of the line. "load password=abc
        // lang=en" becomes "load password=<hidden> lang=en".
        const std::size_t end = std::min(line.find(' ', begin), line.size());
        line.replace(begin, end - begin, "<hidden>");
    }
    return line;
}
} // namespace Util
