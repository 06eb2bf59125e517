#include "TraceCredentials.hpp"

#include <algorithm>
#include <vector>

#include "QuerySecrets.hpp"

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

/// The data without the given spans.
std::string without(const std::string& data, const std::vector<Util::SecretSpan>& spans)
{
    std::string result;
    result.reserve(data.size());
    std::size_t copied = 0;
    for (const Util::SecretSpan& span : spans)
    {
        result.append(data, copied, span.begin - copied);
        copied = span.end;
    }
    result.append(data, copied, std::string::npos);
    return result;
}
} // namespace

std::optional<std::string> hide(const std::string& data)
{
    const std::vector<Util::SecretSpan> spans = Util::findSecretQueryValues(data);
    const bool mayHavePassword = data.find(PasswordItem) != std::string::npos;
    if (spans.empty() && !mayHavePassword)
        return std::nullopt;

    std::string result = without(data, spans);
    if (mayHavePassword)
        hidePasswords(result);
    if (result == data)
        return std::nullopt;
    return result;
}
} // namespace TraceCredentials
