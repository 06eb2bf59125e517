/*
 * Cuts JSON objects out of messages and prepares text for comparison and embedding; the functions
 * keep no state, and toLower and levenshteinDistance together serve the misspelling check of
 * findJSONValue in the header.
 */
#include "JsonUtil.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <Poco/JSON/Parser.h>

namespace JsonUtil
{
bool parseJSON(const std::string& message, Poco::JSON::Object::Ptr& object)
{
    const std::size_t brace = message.find('{');
    if (brace == std::string::npos)
        return false;

    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var result = parser.parse(message.substr(brace));
    // Assigned only after parsing succeeded, so a syntax error leaves object as it was.
    object = result.extract<Poco::JSON::Object::Ptr>();
    return true;
}

std::size_t levenshteinDistance(const std::string& a, const std::string& b)
{
    // Two rows on the heap: long names must not exhaust the stack.
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;

    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            // previous[j] is the distance from the first i - 1 bytes of a to the first j of b.
            // Equal bytes cost nothing; otherwise the cheapest of replacing, deleting and
            // inserting costs one more.
            if (a[i - 1] == b[j - 1])
                current[j] = previous[j - 1];
            else
                current[j] = 1 + std::min({ previous[j - 1], previous[j], current[j - 1] });
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string toLower(const std::string& name)
{
    std::string lower = name;
    // tolower is undefined for negative values, hence the cast.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}
std::string escapeString(const std::string& text)
{
    static const char* const Hex = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            escaped += '\\';
            escaped += c;
        }
        else if (byte < 0x20)
        {
            escaped += "\\u00";
            escaped += Hex[byte >> 4];
            escaped += Hex[byte & 0xf];
        }
        else
            escaped += c;
    }
    return escaped;
}
} // namespace JsonUtil
