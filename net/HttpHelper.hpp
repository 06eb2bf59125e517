// Answers an HTTP request with a file from disk, then closes the connection.
#pragma once

#include <memory>
#include <string>

class StreamSocket;

namespace Poco
{
namespace Net
{
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace HttpHelper
{
/// The head (and, unless headerOnly, exactly the announced body), then an orderly shutdown.
/// The body is always sent as stored; deflate is accepted for the callers' sake only.
/// Raises Poco::FileNotFoundException, with nothing written, when the file cannot be opened
/// or is not a regular file: the caller answers the error.
void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType,
                         Poco::Net::HTTPResponse* optResponse = nullptr, bool noCache = false,
                         bool deflate = false, bool headerOnly = false);

/// Appends the file's bytes to the socket's output in chunks of at most chunkSize.
void sendUncompressedFileContent(const std::shared_ptr<StreamSocket>& socket,
                                 const std::string& path, int chunkSize);

/// Appends the file compressed in the zlib format at level 1, in one piece.
void sendDeflatedFileContent(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                             int fileSize);
} // namespace HttpHelper
