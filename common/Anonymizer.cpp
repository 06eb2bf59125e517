#include "Anonymizer.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Log.hpp"
#include "QuerySecrets.hpp"
#include "RandomUtil.hpp"
#include "TextUtil.hpp"

namespace
{
std::mutex AnonymizedMutex;
std::unordered_map<std::string, std::string> AnonymizedStrings;
std::atomic<std::uint32_t> AnonymizationCounter{ 0 };

constexpr std::uint64_t FnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t FnvOffsetBasis = 0xcbf29ce484222325ULL;

constexpr const char* SecretMask = "<hidden>";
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
    const std::string form = '#' + Util::encodeId(counter, 0) + '#' + Util::encodeId(hash, 0) + '#';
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
    const std::vector<SecretSpan> spans = findSecretQueryValues(url);
    if (spans.empty())
        return url;

    std::string result;
    result.reserve(url.size());
    std::size_t copied = 0;
    for (const SecretSpan& span : spans)
    {
        result.append(url, copied, span.begin - copied);
        result += SecretMask;
        copied = span.end;
    }
    result.append(url, copied, std::string::npos);
    return result;
}

std::string anonymizeUrl(const std::string& url, std::uint64_t salt)
{
    std::string base, filename, extension, query;
    std::tie(base, filename, extension, query) = Util::splitUrl(hideSecretQueryValues(url));
    return base + anonymize(filename, salt) + extension + query;
}
} // namespace Util
