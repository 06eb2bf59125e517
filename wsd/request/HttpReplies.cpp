/*
 * Builds complete HTTP answers and two JSON documents as strings, without sending anything. The
 * replies share wopiAgent for their User-Agent line, except a badRequest that leaves the version
 * out. Callers pick the function, pass the date already formatted as an HTTP date and write the
 * result to the socket.
 */
#include "HttpReplies.hpp"

#include <sstream>

#include <Poco/JSON/Object.h>

#include "VersionInfo.hpp"

namespace HttpReplies
{
// The header's extern declaration gives this constant external linkage; without that include it
// would be local to this source.
const char* const RobotsTxt = "User-agent: *\nDisallow: /\n";

std::string wopiAgent()
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return "ZORVWSD WOPI Agent " + version;
}

// With sendBody false this answers a HEAD request: Content-Length still gives the size a GET would
// deliver. The media type is written as passed, so it must not contain a line break.
std::string fixedReply(const std::string& mediaType, const std::string& body, bool sendBody,
                       bool nosniff, const std::string& date)
{
    std::ostringstream oss;
    oss << "HTTP/1.1 200 OK\r\n"
        << "Last-Modified: " << date << "\r\n"
        << "User-Agent: " << wopiAgent() << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "Content-Type: " << mediaType << "\r\n";
    if (nosniff)
        oss << "X-Content-Type-Options: nosniff\r\n";
    oss << "\r\n";
    if (sendBody)
        oss << body;
    return oss.str();
}

std::string badRequest(bool withVersion, const std::string& date)
{
    return "HTTP/1.1 400\r\nDate: " + date + "\r\nUser-Agent: "
           + (withVersion ? wopiAgent() : std::string("ZORVWSD WOPI Agent"))
           + "\r\nContent-Length: 0\r\n\r\n";
}

// Connection: close tells the client not to reuse a connection whose last request was never read
// to its end.
std::string requestTimeout(const std::string& date)
{
    return "HTTP/1.1 408 Request Timeout\r\nDate: " + date + "\r\nUser-Agent: " + wopiAgent()
           + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string unauthorized(const std::string& date)
{
    return "HTTP/1.1 401 \r\n"
           "Content-Type: text/html charset=UTF-8\r\n"
           "Date: "
           + date + "\r\nUser-Agent: " + wopiAgent()
           + "\r\n"
             "WWW-authenticate: Basic realm=\"online\"\r\n"
             "\r\n";
}

std::string serviceUnavailable(const std::string& date)
{
    return "HTTP/1.1 503 Service Unavailable\r\nDate: " + date + "\r\nUser-Agent: " + wopiAgent()
           + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The first three texts are inserted between quotes without escaping, so they must hold no quote
// or backslash. kitVersion is inserted bare and must itself be a JSON value.
std::string versionJson(const std::string& version, const std::string& hash,
                        const std::string& branch, const std::string& kitVersion)
{
    // Nothing would make the document invalid JSON when no kit has reported yet.
    const std::string kit = kitVersion.empty() ? "{}" : kitVersion;
    return "{\"zorvserver\":{ \"Version\": \"" + version + "\", \"Hash\": \"" + hash
           + "\", \"Branch\": \"" + branch + "\" },\"cvkitversion\":" + kit + '}';
}

std::string capabilitiesJson(bool convertToAvailable, bool hasProxyPrefix,
                             const std::string& version, const std::string& versionHash)
{
    // Ptr is a shared pointer that takes over the new object, so nothing has to be deleted here.
    Poco::JSON::Object::Ptr convertTo = new Poco::JSON::Object;
    convertTo->set("available", convertToAvailable);

    // The object keeps its members in a map: they come out in byte order of their keys.
    Poco::JSON::Object capabilities;
    capabilities.set("convert-to", convertTo);
    capabilities.set("hasMobileSupport", true);
    capabilities.set("hasProxyPrefix", hasProxyPrefix);
    capabilities.set("hasTemplateSaveAs", false);
    capabilities.set("hasTemplateSource", true);
    capabilities.set("productName", "Marvello Online");
    capabilities.set("productVersion", version);
    capabilities.set("productVersionHash", versionHash);

    std::ostringstream oss;
    // Called without an indent, stringify writes everything on one line.
    capabilities.stringify(oss);
    return oss.str();
}
} // namespace HttpReplies
