/*
 * Turns user texts and file names into log-friendly forms and masks secret values in URLs. A
 * process-wide map from plain text to form, guarded by one mutex, answers repeated requests; a
 * miss hashes the text with the salt, takes the next counter value and records the result through
 * mapAnonymized. Callers may also record a form of their own first, and anonymize then returns
 * that. For a URL, secret values are masked before it is split and its file name replaced.
 */
#include "Anonymizer.hpp"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "Log.hpp"
#include "RandomUtil.hpp"
#include "TextUtil.hpp"

namespace
{
std::mutex AnonymizedMutex;
std::unordered_map<std::string, std::string> AnonymizedStrings;
std::atomic<std::uint32_t> AnonymizationCounter{ 0 };

constexpr std::uint64_t FnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t FnvOffsetBasis = 0xcbf29ce484222325ULL;

const char* const SecretParameters[] = { "access_token", "access_header" };
constexpr const char* SecretMask = "<hidden>";

// Compares without regard to ASCII case, so "%3f" matches "%3F". A match that would run past the
// end is false, which lets callers pass any position up to the text's size unchecked.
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
    // A name at the very start of the text follows no separator and so doesn't count as a
    // parameter.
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
        // An encoded value ends with the component it is encoded in, at a plain '/' or '?'.
        if (encoded && (matchesAt(text, pos, "%26") || text[pos] == '/' || text[pos] == '?'))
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
    // A byte 0xE9 enters the XOR as 0xFFFFFFFFFFFFFFE9; an unsigned cast here would change the
    // hash of texts with bytes from 0x80 up.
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
        // The text alone is the key: once recorded, its form is returned whatever salt is passed.
        const auto it = AnonymizedStrings.find(text);
        if (it != AnonymizedStrings.end())
        {
            // Copied while locked, because another thread may assign a new form to this entry once
            // the lock is gone.
            const std::string form = it->second;
            lock.unlock();
            if (form != text)
                LOG_TRC("Found anonymized [" << text << "] -> [" << form << "].");
            return form;
        }
    }

    // The lock's scope has ended by here; mapAnonymized takes the same non-recursive mutex and
    // would deadlock otherwise.
    const std::uint64_t hash = anonymizationHash(text, salt);
    const std::uint32_t counter = AnonymizationCounter.fetch_add(1);
    const std::string form = '#' + Util::encodeId(counter, 0) + '#' + Util::encodeId(hash, 0) + '#';
    mapAnonymized(text, form);
    return form;
}

void mapAnonymized(const std::string& plain, const std::string& anonymized)
{
    if (plain.empty() || anonymized.empty())
        return;

    // A text mapped to itself is recorded without a trace line and stays readable in logs.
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
            // In "/f?access_token=abc&x=1" the name matches at 3 after the '?', the value spans 16
            // to 19, and the result is "/f?access_token=<hidden>&x=1".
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
                // No '=' follows, as in "access_token_ttl=5", so this is another parameter and is
                // left alone.
                pos = valueStart;
                continue;
            }

            const std::size_t end = valueEnd(result, valueStart, encoded);
            if (end > valueStart)
                result.replace(valueStart, end - valueStart, SecretMask);
            // The position has moved past the name at least, so the loop ends even when the value
            // is empty.
            pos = valueStart;
        }
    }
    return result;
}

std::string anonymizeUrl(const std::string& url, std::uint64_t salt)
{
    std::string base, filename, extension, query;
    std::tie(base, filename, extension, query) = Util::splitUrl(hideSecretQueryValues(url));
    return base + anonymize(filename, salt) + extension + query;
}
} // namespace Util
