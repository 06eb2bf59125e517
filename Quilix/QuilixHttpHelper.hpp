// How modules answer the HTTP request on the socket they were handed: method tests, media types
// by extension, whole responses with a text body, files with caching headers, and the client's
// preferred language. Responses are HTTP/1.0; the "AndShutdown" forms end the connection.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <Poco/Net/HTTPResponse.h>

class StreamSocket;

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

namespace Quilix
{
namespace HttpHelper
{
/// Extra header fields of a response, set in key order after the computed ones.
using Headers = std::map<std::string, std::string>;

/// The request method is exactly this word (case matters).
bool isHEAD(const Poco::Net::HTTPRequest& request);
bool isGET(const Poco::Net::HTTPRequest& request);
bool isPOST(const Poco::Net::HTTPRequest& request);

/// The media type for the path's extension as written ("INDEX.HTML" has none); empty when unknown.
std::string getMimeType(const std::string& path);

using Status = Poco::Net::HTTPResponse::HTTPStatus;
constexpr Status StatusOk = Poco::Net::HTTPResponse::HTTP_OK;

/// One whole response: "Content-Length" always, the content type only with a body ("text/plain;
/// charset=utf-8" when none is given), then the extra headers, which may replace either. Like
/// every function here that writes to a socket, it runs on the socket's thread.
void sendResponse(const std::shared_ptr<StreamSocket>& socket,
                  const std::string& body = std::string(), Status status = StatusOk,
                  const std::string& contentType = std::string(),
                  const Headers& headers = Headers());
void sendResponseAndShutdown(const std::shared_ptr<StreamSocket>& socket,
                             const std::string& body = std::string(), Status status = StatusOk,
                             const std::string& contentType = std::string(),
                             const Headers& headers = Headers());
void sendError(Status status, const std::shared_ptr<StreamSocket>& socket,
               const std::string& body = std::string(),
               const std::string& contentType = std::string(), const Headers& headers = Headers());
void sendErrorAndShutdown(Status status, const std::shared_ptr<StreamSocket>& socket,
                          const std::string& body = std::string(),
                          const std::string& contentType = std::string(),
                          const Headers& headers = Headers());

/// A file (or only its head) with the server's caching headers, then the end of the connection.
/// Raises Poco::FileNotFoundException, with nothing sent and the socket open, when the path is
/// no readable regular file. The body always goes out as stored: deflate is accepted and ignored.
void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType, Poco::Net::HTTPResponse* response = nullptr,
                         bool noCache = false, bool deflate = false, bool headerOnly = false);

/// The file's bytes, in pieces of at most bufferSize; nothing when it cannot be opened.
void sendUncompressedFileContent(const std::shared_ptr<StreamSocket>& socket,
                                 const std::string& path, int bufferSize);

/// The first size bytes of the file in the zlib format, in one piece.
void sendDeflatedFileContent(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                             int size);

/// The first element of "Accept-Language" as sent (a quality parameter stays on it); empty when
/// there is none.
std::string getAcceptLanguage(const Poco::Net::HTTPRequest& request);
} // namespace HttpHelper
} // namespace Quilix
