#include "QuilixHttpHelper.hpp"

#include <unordered_map>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Path.h>

#include "DocumentMediaTypes.hpp"
#include "HttpHelper.hpp"
#include "StreamSocket.hpp"

namespace
{
using MediaTypes = std::unordered_map<std::string, std::string>;

/// The server's document types and those of the web pages a module serves.
const MediaTypes& mediaTypes()
{
    static const MediaTypes table = []()
    {
        MediaTypes types = Util::documentMediaTypes();
        types.emplace("css", "text/css");
        types.emplace("htm", "text/html");
        types.emplace("html", "text/html");
        types.emplace("ico", "image/vnd.microsoft.icon");
        types.emplace("jar", "application/java-archive");
        types.emplace("js", "application/javascript");
        types.emplace("json", "application/json");
        types.emplace("xml", "text/xml");
        return types;
    }();
    return table;
}
} // namespace

namespace Quilix
{
namespace HttpHelper
{
bool isHEAD(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
}

bool isGET(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET;
}

bool isPOST(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST;
}

std::string getMimeType(const std::string& path)
{
    const MediaTypes& table = mediaTypes();
    const auto it = table.find(Poco::Path(path).getExtension());
    return it == table.end() ? std::string() : it->second;
}

void sendResponse(const std::shared_ptr<StreamSocket>& socket, const std::string& body,
                  Status status, const std::string& contentType, const Headers& headers)
{
    Poco::Net::HTTPResponse response(status);
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    if (!body.empty())
        response.setContentType(contentType.empty() ? "text/plain; charset=utf-8" : contentType);
    for (const auto& header : headers)
        response.set(header.first, header.second);

    socket->send(response);
    if (!body.empty())
        socket->send(body, true);
}

void sendResponseAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& body,
                             Status status, const std::string& contentType, const Headers& headers)
{
    sendResponse(socket, body, status, contentType, headers);
    socket->shutdown();
}

void sendError(Status status, const std::shared_ptr<StreamSocket>& socket, const std::string& body,
               const std::string& contentType, const Headers& headers)
{
    sendResponse(socket, body, status, contentType, headers);
}

void sendErrorAndShutdown(Status status, const std::shared_ptr<StreamSocket>& socket,
                          const std::string& body, const std::string& contentType,
                          const Headers& headers)
{
    sendResponseAndShutdown(socket, body, status, contentType, headers);
}

// The server's own file sender has the same head and piecewise sending: one implementation.
void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType, Poco::Net::HTTPResponse* response,
                         bool noCache, bool deflate, bool headerOnly)
{
    ::HttpHelper::sendFileAndShutdown(socket, path, mediaType, response, noCache, deflate,
                                      headerOnly);
}

void sendUncompressedFileContent(const std::shared_ptr<StreamSocket>& socket,
                                 const std::string& path, int bufferSize)
{
    ::HttpHelper::sendUncompressedFileContent(socket, path, bufferSize);
}

void sendDeflatedFileContent(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                             int size)
{
    ::HttpHelper::sendDeflatedFileContent(socket, path, size);
}

std::string getAcceptLanguage(const Poco::Net::HTTPRequest& request)
{
    if (!request.has("Accept-Language"))
        return std::string();
    std::vector<std::string> elements;
    Poco::Net::MessageHeader::splitElements(request.get("Accept-Language"), elements, true);
    return elements.empty() ? std::string() : elements.front();
}
} // namespace HttpHelper
} // namespace Quilix
