// The static file server: the web client's files held in memory with a gzip copy each, the
// answers to requests below "/vistrel/", the filled web-client page and the presets of its
// embedding host.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

class RequestDetails;
class StreamSocket;

namespace Poco
{
class MemoryInputStream;
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

// Thread: FileHash is filled by initialize on the start-up thread and only read afterwards (by
// the web-server thread, without a lock); requests run on the thread that owns their socket;
// the presets' memos are used by the web-server thread only.
class FileServerRequestHandler
{
public:
    FileServerRequestHandler() = delete;

    /// Request path to (raw, gzip-compressed) content.
    static std::map<std::string, std::pair<std::string, std::string>> FileHash;

    /// Reads FileServerRoot/vistrel/dist and the welcome pages (when enabled) into FileHash.
    static void initialize();

    /// Reads basePath + relPath recursively, keying each file by keyPrefix + its relative path.
    static void readDirToHash(const std::string& basePath, const std::string& relPath,
                              const std::string& keyPrefix);

    /// The content of a cached file; empty when the path is not cached. Never adds an entry.
    static const std::string& getUncompressedFile(const std::string& path);
    static const std::string& getCompressedFile(const std::string& path);

    /// Answers one request below "/vistrel/"; the caller shuts the connection down after it.
    static void handleRequest(const Poco::Net::HTTPRequest& request,
                              const RequestDetails& requestDetails,
                              Poco::MemoryInputStream& message,
                              const std::shared_ptr<StreamSocket>& socket);

    /// The cache key of a request: a hexadecimal segment after "/vistrel" becomes "/dist".
    static std::string getRequestPathname(const Poco::Net::HTTPRequest& request);
    /// The cache key of a normalized request path: its version segment read as "dist".
    static std::string keyOfPath(std::string path);

    /// Writes an error answer; the body only when shortMessage is not empty.
    static void sendError(int errorCode, const Poco::Net::HTTPRequest& request,
                          const std::shared_ptr<StreamSocket>& socket,
                          const std::string& shortMessage, const std::string& longMessage,
                          const std::string& extraHeader = std::string());

    /// Fills the web-client page (or a localisation file) for this request and sends it.
    static void preprocessFile(const Poco::Net::HTTPRequest& request,
                               const RequestDetails& requestDetails,
                               Poco::MemoryInputStream& message,
                               const std::shared_ptr<StreamSocket>& socket,
                               const std::string& path);

    /// Fills an admin page into its frame; raises the access-denied and not-authenticated
    /// exceptions that handleRequest answers with 403 and 401.
    static void preprocessAdminFile(const Poco::Net::HTTPRequest& request,
                                    const RequestDetails& requestDetails,
                                    const std::shared_ptr<StreamSocket>& socket);

    /// Whether the request carries a valid admin login; may add the login cookie.
    static bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request,
                                Poco::Net::HTTPResponse& response);

    /// The same, with repeated failures from the client's address held back for a while.
    static bool isAdminLoggedIn(const Poco::Net::HTTPRequest& request,
                                Poco::Net::HTTPResponse& response,
                                const std::string& clientAddress);

    /// Whether the user name and password match the configured administrator's.
    static bool isConfigAuthMatch(const std::string& user, const std::string& password);

    /// "ui_defaults" as JSON and the UI mode it asks for; the last distinct input is memoised.
    static std::string uiDefaultsToJSON(const std::string& uiDefaults, std::string& uiMode);

    /// "css_variables" as a style element; the last distinct input is memoised.
    static std::string cssVarsToStyle(const std::string& cssVars);
};
