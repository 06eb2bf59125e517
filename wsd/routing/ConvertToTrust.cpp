// Who may ask for conversions: the trusted-client list, the WOPI hosts, and every address a
// proxy says the request came through.
#include "ClientRequestDispatcher.hpp"


#include <Poco/Net/DNS.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

#include "Log.hpp"
#include "RegexListMatcher.hpp"
#include "Storage.hpp"
#include "StringVector.hpp"

namespace
{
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
} // namespace

bool ClientRequestDispatcher::allowPostFrom(const std::string& address)
{
    static const Util::RegexListMatcher hosts = readPostAllowList();
    return hosts.match(address);
}

bool ClientRequestDispatcher::allowConvertTo(const std::string& address,
                                             const Poco::Net::HTTPRequest& request, bool report)
{
    const std::string host = request.get("Host", "");
    if (!allowPostFrom(address) && !StorageBase::allowedWopiHost(host))
    {
        if (report)
            LOG_ERR("Requesting address is denied: " << address);
        return false;
    }

    if (!request.has("X-Forwarded-For"))
        return true;

    const StringVector forwarded = Util::tokenize(request.get("X-Forwarded-For"), ',');
    for (std::size_t i = 0; i < forwarded.size(); ++i)
    {
        const std::string piece = Poco::trim(forwarded[i]);
        if (allowPostFrom(piece))
            continue;
        try
        {
            if (StorageBase::allowedWopiHost(Poco::Net::DNS::resolve(piece).name()))
                continue;
        }
        catch (const Poco::Exception& exc)
        {
            LOG_WRN("Poco::Net::DNS::resolve(\"" << piece << "\") failed: " << exc.displayText());
        }
        if (report)
            LOG_ERR("Requesting address is denied: " << piece);
        return false;
    }
    return true;
}
