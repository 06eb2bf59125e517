#include "Anonymizer.hpp"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "Log.hpp"

namespace
{
std::mutex AnonymizedMutex;
std::unordered_map<std::string, std::string> AnonymizedStrings;
std::atomic<std::uint32_t> AnonymizationCounter{ 0 };

constexpr std::uint64_t FnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t FnvOffsetBasis = 0xcbf29ce484222325ULL;

const char* const SecretParameters[] = { "access_token", "access_header" };
constexpr const char* SecretMask = "<hidden>";

// TODO(merge): use Util::encodeId
std::string encodeIdStandIn(std::uint64_t number, int padding)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do
    {
        text.insert(text.begin(), digits[number & 0xf]);
        number >>= 4;
    } while (number != 0);
    while (static_cast<int>(text.size()) < padding)
        text.insert(text.begin(), '0');
    return text;
}

// TODO(merge): use Util::splitUrl
std::tuple<std::string, std::string, std::string, std::string>
splitUrlStandIn(const std::string& url)
{
    std::string base = url;
    std::string query;
    const std::size_t question = url.find('?');
    if (question != std::string::npos)
    {
        query = url.substr(question);
        base = url.substr(0, question);
    }

    std::string filename;
    const std::size_t slash = base.rfind('/');
    if (slash != std::string::npos)
    {
        filename = base.substr(slash + 1);
        base.erase(slash + 1);
    }
    if (filename.empty())
        std::swap(base, filename);

    std::string extension;
    const std::size_t dot = filename.rfind('.');
    if (dot != std::string::npos)
    {
        extension = filename.substr(dot);
        filename.erase(dot);
    }
    return { base, filename, extension, query };
}

bool matchesAt(std::string_view text, std::size_t pos, std::string_view what)
{
    if (pos + what.size() > text.size())
        return false;
    for (std::size_t i = 0; i < what.size(); ++i)
    {
        if (std::tolower(static_cast<unsigned char>(text[pos + i]))
            != std::tolower(static_cast<unsigned char>(what[i])))
            return false;
    }
    return true;
}

/// True when a parameter separator ("?", "&" or their percent-encoded forms) ends at pos.
bool separatorBefore(std::string_view text, std::size_t pos)
{
    if (pos == 0)
        return false;
    if (text[pos - 1] == '?' || text[pos - 1] == '&')
        return true;
    return pos >= 3 && (matchesAt(text, pos - 3, "%3F") || matchesAt(text, pos - 3, "%26"));
}

/// Where the value of a parameter starting at valueStart ends.
std::size_t valueEnd(std::string_view text, std::size_t valueStart, bool encoded)
{
    std::size_t pos = valueStart;
    while (pos < text.size() && text[pos] != '&' && text[pos] != '#')
    {
        if (encoded && matchesAt(text, pos, "%26"))
            break;
        ++pos;
    }
    return pos;
}
} // namespace

namespace Util
{
std::uint64_t anonymizationHash(const std::string& text, std::uint64_t salt)
{
    std::uint64_t hash = (FnvOffsetBasis ^ salt) * FnvPrime;
    for (const char c : text)
    {
        // Bytes are mixed in as signed values, so high bytes are sign-extended.
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
        hash *= FnvPrime;
    }
    return (hash ^ salt) * FnvPrime;
}

std::string anonymize(const std::string& text, std::uint64_t salt)
{
    {
        std::unique_lock<std::mutex> lock(AnonymizedMutex);
        const auto it = AnonymizedStrings.find(text);
        if (it != AnonymizedStrings.end())
        {
            const std::string form = it->second;
            lock.unlock();
            if (form != text)
                LOG_TRC("Found anonymized [" << text << "] -> [" << form << "].");
            return form;
        }
    }

    const std::uint64_t hash = anonymizationHash(text, salt);
    const std::uint32_t counter = AnonymizationCounter.fetch_add(1);
    const std::string form = '#' + encodeIdStandIn(counter, 0) + '#' + encodeIdStandIn(hash, 0) + '#';
    mapAnonymized(text, form);
    return form;
}

void mapAnonymized(const std::string& plain, const std::string& anonymized)
{
    if (plain.empty() || anonymized.empty())
        return;

    if (plain != anonymized)
        LOG_TRC("Anonymizing [" << plain << "] -> [" << anonymized << "].");

    std::lock_guard<std::mutex> lock(AnonymizedMutex);
    AnonymizedStrings[plain] = anonymized;
}

std::string hideSecretQueryValues(const std::string& url)
{
    std::string result = url;
    for (const char* name : SecretParameters)
    {
        const std::string_view key(name);
        std::size_t pos = 0;
        while (pos < result.size())
        {
            if (!matchesAt(result, pos, key) || !separatorBefore(result, pos))
            {
                ++pos;
                continue;
            }

            std::size_t valueStart = pos + key.size();
            bool encoded = false;
            if (valueStart < result.size() && result[valueStart] == '=')
                ++valueStart;
            else if (matchesAt(result, valueStart, "%3D"))
            {
                valueStart += 3;
                encoded = true;
            }
            else
            {
                pos = valueStart;
                continue;
            }

            const std::size_t end = valueEnd(result, valueStart, encoded);
            if (end > valueStart)
                result.replace(valueStart, end - valueStart, SecretMask);
            pos = valueStart;
        }
    }
    return result;
}

std::string anonymizeUrl(const std::string& url, std::uint64_t salt)
{
    std::string base, filename, extension, query;
    std::tie(base, filename, extension, query) = splitUrlStandIn(hideSecretQueryValues(url));
    return base + anonymize(filename, salt) + extension + query;
}
} // namespace Util
