#include "TraceCredentials.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace TraceCredentials
{
namespace
{
constexpr const char* PasswordItem = "password=";
constexpr std::size_t PasswordItemLength = 9;

/// Leaves out the value of every "password=" token of a load command's first line.
void hidePasswords(std::string& data)
{
    std::size_t lineEnd = std::min(data.find('\n'), data.size());
    const std::size_t wordEnd = std::min(data.find(' '), lineEnd);
    const std::string word = data.substr(0, wordEnd);
    if (word != "load" && word != "loadwithpassword")
        return;

    std::size_t pos = wordEnd;
    while (pos < lineEnd)
    {
        if (data[pos] == ' ')
        {
            ++pos;
            continue;
        }
        std::size_t end = std::min(data.find(' ', pos), lineEnd);
        if (data.compare(pos, PasswordItemLength, PasswordItem) == 0)
        {
            const std::size_t valueStart = pos + PasswordItemLength;
            data.erase(valueStart, end - valueStart);
            lineEnd -= end - valueStart;
            end = valueStart;
        }
        pos = end;
    }
}

/// True when pos starts "%", some number of "25" (returned in depth), then the two
/// characters of digits (hexadecimal, any case).
bool isEncoded(const std::string& data, std::size_t pos, const char* digits, int& depth)
{
    if (pos >= data.size() || data[pos] != '%')
        return false;
    depth = 0;
    std::size_t next = pos + 1;
    while (data.compare(next, 2, "25") == 0)
    {
        next += 2;
        ++depth;
    }
    return next + 2 <= data.size() &&
           std::tolower(static_cast<unsigned char>(data[next])) == digits[0] &&
           std::tolower(static_cast<unsigned char>(data[next + 1])) == digits[1];
}

/// True when the character at pos ends a parameter value encoded `level` times: a raw
/// delimiter, or a '&' encoded fewer times than the value (the end of its own query or of
/// an enclosing one).
bool endsValue(const std::string& data, std::size_t pos, int level)
{
    static const char delimiters[] = " \t\r\n&\"'<>#";
    if (std::memchr(delimiters, data[pos], sizeof(delimiters) - 1) != nullptr)
        return true;
    int depth = 0;
    return level > 0 && isEncoded(data, pos, "26", depth) && depth < level;
}

/// Leaves out the values of every parameter called name, however often it was encoded.
void hideParameter(std::string& data, const std::string& name)
{
    std::size_t pos = 0;
    while ((pos = data.find(name, pos)) != std::string::npos)
    {
        std::size_t valueStart = pos + name.size();
        int level = -1;
        int depth = 0;
        if (valueStart < data.size() && data[valueStart] == '=')
        {
            level = 0;
            valueStart += 1;
        }
        else if (isEncoded(data, valueStart, "3d", depth))
        {
            level = depth + 1;
            valueStart += 3 + 2 * static_cast<std::size_t>(depth);
        }

        if (level < 0)
        {
            // Another name that merely starts the same, such as "access_token_ttl".
            pos = valueStart;
            continue;
        }

        std::size_t end = valueStart;
        while (end < data.size() && !endsValue(data, end, level))
            ++end;
        data.erase(valueStart, end - valueStart);
        pos = valueStart;
    }
}
} // namespace

std::optional<std::string> hide(const std::string& data)
{
    if (data.find(PasswordItem) == std::string::npos &&
        data.find("access_") == std::string::npos)
        return std::nullopt;

    std::string result = data;
    hidePasswords(result);
    hideParameter(result, "access_token");
    hideParameter(result, "access_header");
    if (result == data)
        return std::nullopt;
    return result;
}
} // namespace TraceCredentials
