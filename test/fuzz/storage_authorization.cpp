// Storage credentials: Authorization from any raw query of a document URI, the headers it
// sets and the storage URL it writes, checked against what the credentials may do.
// Input: the raw query of the document URI; it is also the query of the storage URL.
// libFuzzer: -max_len=4096
#include <cstdint>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "Authorization.hpp"
#include "Exceptions.hpp"
#include "FuzzSupport.hpp"

namespace
{
bool hasControl(const std::string& text, bool tabAllowed)
{
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7f) && !(tabAllowed && c == '\t'))
            return true;
    }
    return false;
}

Poco::URI withQuery(const std::string& base, const std::string& query)
{
    Poco::URI uri(base);
    uri.setRawQuery(query);
    return uri;
}

void checkRequest(const Authorization& auth)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/wopi/files/1");
    try
    {
        auth.authorizeRequest(request);
    }
    catch (const BadRequestException& ex)
    {
        FUZZ_CHECK(auth.getType() == Authorization::Type::NONE);
        FUZZ_CHECK(std::string(ex.what()) == "Invalid HTTP request type");
        FUZZ_CHECK(request.empty());
        return;
    }
    FUZZ_CHECK(auth.getType() != Authorization::Type::NONE);
    for (const auto& header : request)
    {
        FUZZ_CHECK(Authorization::isAllowedHeaderName(header.first));
        FUZZ_CHECK(!hasControl(header.second, true));
        FUZZ_CHECK(!header.second.empty() || auth.getType() == Authorization::Type::TOKEN);
    }
    if (auth.getType() == Authorization::Type::TOKEN)
        FUZZ_CHECK(request.size() == 1 && request.has("Authorization"));
}

void checkToken(const Authorization& auth, const std::string& token, const std::string& query)
{
    // The token goes out and comes back whole, whatever its bytes.
    Poco::URI out = withQuery("https://s/f", "x=1");
    auth.authorizeURI(out);
    FUZZ_CHECK(out.getRawQuery().compare(0, 17, "x=1&access_token=") == 0);
    Poco::Net::HTTPRequest request;
    Authorization::create(out).authorizeRequest(request);
    FUZZ_CHECK(request.get("Authorization") == "Bearer " + token);
    if (!token.empty())
        FUZZ_CHECK(Util::hideSecretQueryValues(out.toString())
                   == "https://s/f?x=1&access_token=<hidden>");

    // Over any storage URL: written once is written for good.
    Poco::URI storage = withQuery("https://s/f", query);
    auth.authorizeURI(storage);
    const std::string once = storage.toString();
    auth.authorizeURI(storage);
    FUZZ_CHECK(storage.toString() == once);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);
    const Poco::URI uri = withQuery("https://h/wopi/files/1", query);

    std::string token;
    try
    {
        const Authorization auth = Authorization::create(uri);
        checkRequest(auth);
        if (auth.getType() == Authorization::Type::TOKEN)
        {
            Poco::Net::HTTPRequest request;
            auth.authorizeRequest(request);
            token = request.get("Authorization").substr(7);
            FUZZ_CHECK(!hasControl(token, false));
            checkToken(auth, token, query);
        }
    }
    catch (const BadRequestException& ex)
    {
        const std::string what = ex.what();
        FUZZ_CHECK(what == "Invalid percent-encoding of the storage credentials."
                   || what == "Invalid characters in the access token.");
    }
    return 0;
}
