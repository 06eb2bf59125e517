/*
 * Parses the reuse-cookie text into name and value pairs and merges them with a request's own
 * cookies, so that a caller passes the raw text and the request only.
 */
#include "WopiCookies.hpp"

#include <Poco/Net/NameValueCollection.h>

#include "Log.hpp"
#include "StringVector.hpp"
#include "WopiNames.hpp"

namespace Wopi
{
std::vector<std::pair<std::string, std::string>> parseReuseCookies(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> cookies;
    const StringVector pieces = Util::tokenize(text, ':');
    LOG_TRC("Found " << pieces.size() << " storage reuse cookie pieces.");
    for (const StringToken& token : pieces)
    {
        const std::string piece = pieces.getParam(token);
        const StringVector parts = Util::tokenize(piece, '=');
        // Only exactly two parts make a cookie: of "a=1:b:c=2=3" just a=1 is kept, as b has one
        // part and c=2=3 has three.
        if (parts.size() != 2)
            continue;

        if (hasControlCharacters(piece))
        {
            LOG_WRN("Dropped a storage reuse cookie holding control characters.");
            continue;
        }
        cookies.emplace_back(parts[0], parts[1]);
    }
    return cookies;
}

void addStorageReuseCookie(Poco::Net::HTTPRequest& request, const std::string& text)
{
    if (text.empty())
        return;

    Poco::Net::NameValueCollection cookies;
    request.getCookies(cookies);
    for (const auto& cookie : parseReuseCookies(text))
    {
        cookies.add(cookie.first, cookie.second);
        LOG_DBG("Added storage reuse cookie [" << cookie.first << "].");
    }
    // setCookies adds a header instead of replacing one, so without the erase the cookies read
    // above would go out twice.
    request.erase(Poco::Net::HTTPRequest::COOKIE);
    if (!cookies.empty())
        request.setCookies(cookies);
}
} // namespace Wopi
