// Who may ask for conversions: the trusted-client list and the WOPI host list, judged on the
// peer address alone; a proxy's forwarded addresses can only narrow the decision.
#include "ConvertToTrust.hpp"
#include "ClientRequestDispatcher.hpp"

#include <arpa/inet.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include "Log.hpp"
#include "RegexListMatcher.hpp"
#include "Storage.hpp"
#include "StringVector.hpp"

namespace
{
// Indices are read from 0 up to the first missing key, while a key that is present but empty is
// skipped. With 0 set, 1 empty, 2 set and 3 absent, entries 0 and 2 are allowed; without a key 0
// the list stays empty.
Util::RegexListMatcher readPostAllowList()
{
    Util::RegexListMatcher hosts(false);
    const Poco::Util::AbstractConfiguration& config = Poco::Util::Application::instance().config();
    for (std::size_t i = 0;; ++i)
    {
        const std::string key = "net.post_allow.host[" + std::to_string(i) + ']';
        const std::string value = config.getString(key, "");
        if (value.empty())
        {
            if (!config.has(key))
                break;
            continue;
        }
        LOG_INF("Adding trusted POST_ALLOW host: [" << value << "].");
        hosts.allow(value);
    }
    return hosts;
}

std::string stripBlanks(const std::string& text)
{
    // Strips spaces only: a tab stays and makes the item fail as an address. Text of spaces alone
    // becomes empty, which isLiteralAddress refuses too.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
} // namespace

namespace ConvertToTrust
{
bool isLiteralAddress(const std::string& text)
{
    // Sized for IPv6, the larger of the two results, so it fits either family; only the return
    // values matter.
    unsigned char buffer[sizeof(struct in6_addr)];
    return !text.empty()
           && (::inet_pton(AF_INET, text.c_str(), buffer) == 1
               || ::inet_pton(AF_INET6, text.c_str(), buffer) == 1);
}

Verdict judge(const std::string& peer, const std::string* forwarded, const Trusted& trusted)
{
    // An untrusted peer is refused before the header is looked at, so no forwarded value can admit
    // it.
    if (!trusted(peer))
        return { false, peer };
    if (!forwarded)
        return { true, std::string() };

    const StringVector items = Util::tokenize(*forwarded, ',');
    // 16 items are still judged one by one; 17 are refused, with their count in place of an
    // address.
    if (items.size() > MaxForwarded)
        return { false, "(" + std::to_string(items.size()) + " forwarded addresses)" };
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const std::string item = stripBlanks(items[i]);
        if (!isLiteralAddress(item) || !trusted(item))
            return { false, item };
    }
    return { true, std::string() };
}
} // namespace ConvertToTrust

bool ClientRequestDispatcher::allowPostFrom(const std::string& address)
{
    // Built on the first call, under the language's guard for concurrent calls, then kept: later
    // configuration changes have no effect.
    static const Util::RegexListMatcher hosts = readPostAllowList();
    return hosts.match(address);
}

bool ClientRequestDispatcher::allowConvertTo(const std::string& address,
                                             const Poco::Net::HTTPRequest& request, bool report)
{
    // The WOPI host patterns are matched against the address as text, never a looked-up name.
    const ConvertToTrust::Trusted trusted = [](const std::string& candidate)
    { return allowPostFrom(candidate) || StorageBase::allowedWopiHost(candidate); };

    const bool hasForwarded = request.has("X-Forwarded-For");
    const std::string forwarded = hasForwarded ? request.get("X-Forwarded-For") : std::string();
    // The null pointer tells judge that the header is absent, which differs from a header with an
    // empty value.
    const ConvertToTrust::Verdict verdict =
        ConvertToTrust::judge(address, hasForwarded ? &forwarded : nullptr, trusted);
    // The flag affects only the log, never the verdict.
    if (!verdict.allowed && report)
        LOG_ERR("Requesting address is denied: " << verdict.refused);
    return verdict.allowed;
}
