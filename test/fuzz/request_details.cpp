// Request URLs: RequestDetails over any URI, with or without a service root and the headers
// the routes read, and its bare-URI form.
// Input: one byte choosing the root, method and headers, then the URI; a second line, when
// present, is the Host header.
// libFuzzer: -max_len=16384 -dict=test/fuzz/request_details.dict
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "Exceptions.hpp"
#include "FuzzSupport.hpp"
#include "RequestDetails.hpp"

namespace
{
using Field = RequestDetails::Field;

const Field AllFields[] = { Field::Type,      Field::DocumentURI, Field::LegacyDocumentURI,
                            Field::WOPISrc,   Field::Compat,      Field::SessionId,
                            Field::Command,   Field::Serial };

void checkDetails(const RequestDetails& details)
{
    const StringVector& segments = details.getPathSegments();
    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        const std::string segment = segments[i];
        FUZZ_CHECK(!segment.empty());
        FUZZ_CHECK(segment.find_first_of("/?") == std::string::npos);
        FUZZ_CHECK(details.getURI().find(segment) != std::string::npos);
    }
    for (const Field field : AllFields)
    {
        const std::string value = details.getField(field);
        // The text form compares a C string: a value with a NUL cannot equal it.
        if (value.find('\0') == std::string::npos)
            FUZZ_CHECK(details.equals(field, value.c_str()));
        // Only an absent field equals the null text, and an absent field reads empty.
        FUZZ_CHECK(!details.equals(field, nullptr) || value.empty());
    }
    FUZZ_CHECK(details.getField(Field::WOPISrc) == details.getParam("WOPISrc"));
    const std::string text = details.toString();
    FUZZ_CHECK(!text.empty());

    const RequestDetails copy(details);
    FUZZ_CHECK(copy.getURI() == details.getURI() && copy.toString() == text);
}

/// The URI with every secret query value's bytes made different, all but those that cut the
/// path or end a value ('/', '?', '%' and the two after it): its log form must not change.
bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string withOtherSecrets(const std::string& uri)
{
    std::string other = uri;
    for (const std::string name : { "access_token=", "access_header=" })
    {
        for (std::size_t pos = other.find(name); pos != std::string::npos;
             pos = other.find(name, pos + 1))
        {
            if (pos == 0 || (other[pos - 1] != '?' && other[pos - 1] != '&'))
                continue;
            // A value ends at what a URL never holds raw, as the log's scanner ends it.
            for (std::size_t i = pos + name.size();
                 i < other.size() && std::strchr("&# \t\r\n\"<>", other[i]) == nullptr; ++i)
            {
                if (other[i] == '%' && i + 2 < other.size() && isHex(other[i + 1]) &&
                    isHex(other[i + 2]))
                    i += 2;
                else if (other[i] != '/' && other[i] != '?')
                    other[i] = other[i] == 'Q' ? 'R' : 'Q';
            }
        }
    }
    return other;
}

/// The log form of the URI, or empty when it cannot be parsed.
std::string logForm(const std::string& uri)
{
    try
    {
        return RequestDetails(uri).toString();
    }
    catch (const Poco::SyntaxException&)
    {
        return std::string();
    }
}

/// The documented failures: a root that does not prefix the URI, an undecodable URI.
template <typename Make> void tryDetails(Make make)
{
    try
    {
        checkDetails(make());
    }
    catch (const BadRequestException&)
    {
    }
    catch (const Poco::SyntaxException&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t choice = input.take();
    const std::string uri = input.takeLine();
    const std::string host = input.rest();

    static const char* const Roots[] = { "", "/root", "/a/b/", "/" };
    static const char* const Methods[] = { "GET", "HEAD", "POST", "OPTIONS" };
    const std::string root = Roots[choice % 4];

    tryDetails(
        [&]()
        {
            Poco::Net::HTTPRequest request(Methods[(choice >> 2) % 4], uri,
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            if (choice & 0x10)
                request.set("Upgrade", "WebSocket");
            if (choice & 0x20)
                request.set("ProxyPrefix", host);
            if (!host.empty())
                request.set("Host", host);
            RequestDetails details(request, root);
            FUZZ_CHECK(request.getURI() == details.getURI());
            FUZZ_CHECK(root + details.getURI() == uri);
            FUZZ_CHECK(details.isWebSocket() == bool(choice & 0x10));
            FUZZ_CHECK(details.isProxy() == bool(choice & 0x20));
            return details;
        });
    tryDetails([&]() { return RequestDetails(uri); });

    const std::string other = withOtherSecrets(uri);
    if (other != uri)
    {
        const std::string shown = logForm(uri);
        const std::string otherShown = logForm(other);
        FUZZ_CHECK(shown.empty() || otherShown.empty() || shown == otherShown);
    }
    return 0;
}
