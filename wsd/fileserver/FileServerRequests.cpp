/*
 * Answers requests for the web client's files from the in-memory cache. handleRequest calls serve
 * and turns its not-authenticated, access-denied and not-found exceptions into 401, 403 and 404.
 * serve maps the path to a cache key and then tries the special cases in a fixed order: posted
 * client logs, welcome pages, missing images, templated pages, admin scripts and admin pages. What
 * remains is answered with 304 or with the file itself. Later steps rely on the key and endpoint
 * as earlier ones rewrote them, so the order matters.
 */
#include "FileServer.hpp"

#include <chrono>
#include <iterator>
#include <regex>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "ClientLog.hpp"
#include "Log.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"
#include "StringVector.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr const char* WopiAgent = "ZORVWSD WOPI Agent 3.1.0";
constexpr const char* HttpAgent = "ZORVWSD HTTP Agent 3.1.0";
// 11059200 seconds are 128 days. The next constant repeats the number for the Expires field, so
// the two must change together.
constexpr const char* MaxAge = "max-age=11059200";
constexpr std::chrono::seconds CacheLifetime(11059200);
const std::string WelcomePrefix = "/vistrel/dist/welcome/";
const std::string EmptyImage = "/vistrel/dist/images/empty.png";

/// The request's URI for a log line or an exception text: credential values hidden.
std::string loggableUri(const Poco::Net::HTTPRequest& request)
{
    return Util::hideSecretQueryValues(request.getURI());
}

std::string normalizedPath(const Poco::Net::HTTPRequest& request)
{
    // The path comes back decoded, without its query and with dot segments resolved:
    // "/vistrel/dist/a/../b.js?x=1" gives "/vistrel/dist/b.js". Cache keys are plain paths, so the
    // lookup depends on this form.
    Poco::URI uri(request.getURI());
    uri.normalize();
    return uri.getPath();
}

bool isHead(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
}

bool isCached(const std::string& key)
{
    return FileServerRequestHandler::FileHash.find(key) != FileServerRequestHandler::FileHash.end();
}

bool acceptsGzip(const Poco::Net::HTTPRequest& request)
{
    const StringVector tokens = Util::tokenize(request.get("Accept-Encoding", ""), ',');
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        std::string token = tokens[i];
        // Cuts off parameters such as a weight, then spaces and case are ignored: "br, GZIP;q=0.8"
        // is accepted through its second entry.
        token = token.substr(0, token.find(';'));
        const std::size_t start = token.find_first_not_of(" \t");
        const std::size_t end = token.find_last_not_of(" \t");
        // A blank entry has no first character; without this test substr would throw on the npos
        // position.
        if (start != std::string::npos
            && Poco::icompare(token.substr(start, end - start + 1), "gzip") == 0)
            return true;
    }
    return false;
}

std::string mimeType(const std::string& fileType)
{
    static const std::pair<const char*, const char*> types[] = { { "js", "application/javascript" },
                                                                 { "css", "text/css" },
                                                                 { "html", "text/html" },
                                                                 { "png", "image/png" },
                                                                 { "svg", "image/svg+xml" },
                                                                 { "xml", "text/xml" } };
    for (const auto& [type, mime] : types)
        if (fileType == type)
            return mime;
    // Types outside the table, such as "json", are sent as plain text.
    return "text/plain";
}

bool isTemplated(const std::string& endpoint)
{
    static const char* const pages[] = {
        "welcome.html",           "help-localizations.json",
        "localizations.json",     "cvcore-localizations.json",
        "uno-localizations.json", "uno-localizations-override.json"
    };
    // Only the last part of the path is compared, so these names are templates in whichever
    // directory they are. The main page's name can be configured.
    if (endpoint == ZORVWSD::getConfigValue<std::string>("vistrel_html", "vistrel.html"))
        return true;
    for (const char* page : pages)
        if (endpoint == page)
            return true;
    return false;
}

/// Shortens a missing welcome page's language part until one is cached.
void findWelcomePage(std::string& key, std::string& endpoint, const std::string& uri)
{
    // Each pass removes the text from the last "-" or "_" up to the extension:
    // "welcome-de_AT.html" becomes "welcome-de.html" and then "welcome.html". The key gets shorter
    // every time, so the loop ends with a cached page or with the exception once no separator is
    // left.
    while (!isCached(key))
    {
        const std::size_t dot = key.rfind('.');
        if (dot == std::string::npos)
            throw Poco::FileNotFoundException("Invalid URI welcome file request: [" + uri + "].");
        const std::size_t cut = key.find_last_of("-_", dot);
        if (cut == std::string::npos)
            throw Poco::FileNotFoundException("Invalid URI welcome file request: [" + uri + "].");
        key.erase(cut, dot - cut);
        LOG_TRC("Shortening welcome file request to: " << key);
    }
    // The endpoint must follow the shortened key, because serve still compares it with the names
    // of the templated pages.
    endpoint = key.substr(WelcomePrefix.size());
}

/// The posted client log, when enabled: bounded and rate-limited before it reaches the log.
void logClientMessage(Poco::MemoryInputStream& message)
{
    // The route bounds the body (a page's form), so it is read whole to report its size.
    const std::string body((std::istreambuf_iterator<char>(message)),
                           std::istreambuf_iterator<char>());
    bool dropNotice = false;
    // A message over the limit is dropped, and a warning is written only when the limiter asks for
    // one through dropNotice, so the notices do not flood the log themselves.
    if (ClientLog::limit().admit(std::chrono::steady_clock::now(), dropNotice))
        LOG_ERR(ClientLog::loggable(body));
    else if (dropNotice)
        LOG_WRN("Too many client log messages; dropping them for a while.");
}

/// The header text for a trace line: cookie values are credentials.
std::string loggableHead(const std::string& head)
{
    // "Set-Cookie: jwt=abc; path=/x" is logged as "Set-Cookie: jwt=<hidden>; path=/x". The pattern
    // is static because compiling it for each request would be costly.
    static const std::regex cookie("(Set-Cookie: [^=\\r\\n]*=)[^;\\r\\n]*", std::regex::icase);
    return std::regex_replace(head, cookie, "$1<hidden>");
}

void sendNotModified(const std::shared_ptr<StreamSocket>& socket)
{
    const std::string expires =
        Util::getHttpTime(std::chrono::system_clock::now() + CacheLifetime) + " GMT";
    // The head is written by hand and ends with its empty line, as a 304 answer has no body.
    socket->send("HTTP/1.1 304 Not Modified\r\nDate: " + Util::getHttpTimeNow()
                 + "\r\nExpires: " + expires + "\r\nUser-Agent: " + WopiAgent
                 + "\r\nCache-Control: " + MaxAge + "\r\nConnection: close\r\n\r\n");
    socket->shutdown();
}

void sendFile(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
              const std::shared_ptr<StreamSocket>& socket, const std::string& key,
              const std::string& mime, bool noCache)
{
    response.set("User-Agent", HttpAgent);
    response.set("Date", Util::getHttpTimeNow());
    const bool gzip = acceptsGzip(request);
    if (gzip)
        response.set("Content-Encoding", "gzip");
    // Both forms were prepared at start-up, so nothing is compressed here. The choice must agree
    // with the Content-Encoding set above, or the client would decode the wrong bytes.
    const std::string& content = gzip ? FileServerRequestHandler::getCompressedFile(key)
                                      : FileServerRequestHandler::getUncompressedFile(key);
    // Without these fields the client gets neither a lifetime nor a tag to ask with later. The tag
    // is the server's version hash and the same for every file, which is what serve compares
    // If-None-Match with.
    if (!noCache)
    {
        response.set("Cache-Control", MaxAge);
        response.set("ETag", '"' + Util::getVersionHash() + '"');
    }
    response.setContentType(mime);
    response.add("X-Content-Type-Options", "nosniff");
    // Without it a cut answer looks whole to the client, which then caches it.
    response.setContentLength64(static_cast<int64_t>(content.size()));
    // The connection ends after the answer (the caller closes it): said, a client opens its next
    // one at once instead of asking on this one and finding it closed.
    response.set("Connection", "close");

    std::ostringstream oss;
    response.write(oss);
    const std::string head = oss.str();
    LOG_TRC('#' << socket->getFD() << ": Sending " << (gzip ? "" : "un") << "compressed : file ["
                << key << "]: " << loggableHead(head));
    // Head and body leave together: a small file in one write.
    socket->send(head, false);
    // A HEAD answer keeps the Content-Length of the body it leaves out.
    if (!isHead(request))
        socket->send(content, false);
    socket->writeOutgoingData();
}

/// The default answer of the HTTP library: 200 and nothing else.
void sendBareAnswer(const std::shared_ptr<StreamSocket>& socket)
{
    Poco::Net::HTTPResponse response;
    response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    std::ostringstream oss;
    response.write(oss);
    socket->send(oss.str());
}

/// The admin console's scripts go only to its logged-in administrators, never cached.
void guardAdminScript(const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response,
                      const std::string& clientAddress)
{
    // Both checks throw before anything is sent, so handleRequest can still answer 403 or 401. A
    // login cookie added to the response here reaches the client with the script, as sendFile
    // completes the same object.
    if (!ZORVWSD::AdminEnabled)
        throw Poco::FileAccessDeniedException("Admin console disabled");
    if (!FileServerRequestHandler::isAdminLoggedIn(request, response, clientAddress))
        throw Poco::Net::NotAuthenticatedException("Invalid admin login");
    response.add("X-XSS-Protection", "1; mode=block");
    response.add("Referrer-Policy", "no-referrer");
}

/// The answer of a request that no exception ended.
void serve(const Poco::Net::HTTPRequest& request, const RequestDetails& requestDetails,
           Poco::MemoryInputStream& message, const std::shared_ptr<StreamSocket>& socket)
{
    const std::string uri = loggableUri(request);
    const std::string hash = Util::getVersionHash();
    const std::string path = normalizedPath(request);
    bool noCache = false;
    // A client that asks with another version's path still gets the current file, but must not
    // keep it: it would otherwise store this version's content under the other version's address.
    if (path.find("vistrel/" + hash + '/') == std::string::npos)
    {
        noCache = true;
        LOG_WRN("client - server version mismatch, disabling browser cache. Expected: " << hash);
    }

    const StringVector segments = Util::tokenize(path, '/');
    // A path such as "/" has no segments; the exception also keeps the index size() - 1 below from
    // wrapping.
    if (segments.size() == 0)
        throw Poco::FileNotFoundException("Invalid URI request: [" + uri + "].");

    std::string key = FileServerRequestHandler::keyOfPath(path);
    std::string endpoint = segments[segments.size() - 1];
    const std::size_t dot = endpoint.rfind('.');
    if (dot == std::string::npos)
        throw Poco::FileNotFoundException("Invalid file.");
    const std::string fileType = endpoint.substr(dot + 1);

    // Handled before the cache lookup, so "logging.html" need not exist as a file. When client
    // logging is off, the request goes on like any other.
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && endpoint == "logging.html"
        && ZORVWSD::getConfigValue<std::string>("vistrel_logging", "false") != "false")
    {
        logClientMessage(message);
        sendBareAnswer(socket);
        return;
    }

    // This has to come before the cache check, since a page in an unavailable language would
    // otherwise end as 404 instead of falling back.
    if (key.compare(0, WelcomePrefix.size(), WelcomePrefix) == 0)
        findWelcomePage(key, endpoint, uri);

    if (!isCached(key))
    {
        // A missing picture is replaced by the empty image; a missing file of another type is an
        // error.
        if (fileType != "svg" && fileType != "png" && fileType != "gif")
            throw Poco::FileNotFoundException("Invalid URI request: [" + uri + "].");
        LOG_DBG('"' << key << "\" does not exists, use empty.png instead.");
        key = EmptyImage;
    }

    // Placed before the method check, so templated pages can also be requested with POST; the body
    // is passed on in message.
    if (isTemplated(endpoint))
    {
        FileServerRequestHandler::preprocessFile(request, requestDetails, message, socket, key);
        return;
    }

    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET && !isHead(request))
    {
        // The empty message leaves the body out, and the Allow field names the methods that are
        // accepted.
        FileServerRequestHandler::sendError(405, request, socket, "", "",
                                            "Allow: GET, HEAD\r\n");
        return;
    }

    Poco::Net::HTTPResponse response;
    response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    if (endpoint == "admin-bundle.js" || endpoint == "admin-localizations.js")
    {
        guardAdminScript(request, response, socket->clientAddress());
        // Setting this also disables the 304 branch below, so the script is sent in full after
        // each successful login check.
        noCache = true;
    }

    if (endpoint.compare(0, 5, "admin") == 0 && fileType == "html")
    {
        // The page does its own login check and builds its own response, so the local one is not
        // used on this path. The method is already known to be GET or HEAD.
        FileServerRequestHandler::preprocessAdminFile(request, requestDetails, socket);
        return;
    }

    // The header must equal the quoted hash exactly. A list of tags or a weak tag does not match
    // and simply gets the whole file.
    if (request.has("If-None-Match") && !noCache
        && request.get("If-None-Match") == '"' + hash + '"')
    {
        sendNotModified(socket);
        return;
    }
    sendFile(request, response, socket, key, mimeType(fileType), noCache);
}
} // namespace

std::string FileServerRequestHandler::getRequestPathname(const Poco::Net::HTTPRequest& request)
{
    return keyOfPath(normalizedPath(request));
}

// With "/vistrel/1a2b/x.js" the scan finds "/1a2b/" and the result is "/vistrel/dist/x.js". In
// "/vistrel/dist/abc/x.js" the first match is "/abc/", but "/vistrel/abc/" does not occur in the
// path, so it stays as it is. "dist" itself is no version, because "i" is not a hex digit.
std::string FileServerRequestHandler::keyOfPath(std::string path)
{
    // The first "/<hex digits>/" of the path is the version segment; a scan, as a pattern
    // search costs every request more than the rest of its key.
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    std::size_t start = 0;
    std::size_t end = std::string::npos;
    for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
    {
        std::size_t next = at + 1;
        while (next < path.size() && isHex(path[next]))
            ++next;
        // The segment needs at least one digit and a closing slash, so "//" and a file name at the
        // end of the path do not count. Upper-case digits do not count either.
        if (next > at + 1 && next < path.size() && path[next] == '/')
        {
            start = at;
            end = next + 1;
            break;
        }
    }
    if (end == std::string::npos)
        return path;

    const std::string from = "/vistrel" + path.substr(start, end - start);
    const std::string to = "/vistrel/dist/";
    // The search resumes behind the inserted text, so a replacement is not examined again.
    for (std::size_t at = path.find(from); at != std::string::npos;
         at = path.find(from, at + to.size()))
        path.replace(at, from.size(), to);
    return path;
}

void FileServerRequestHandler::handleRequest(const Poco::Net::HTTPRequest& request,
                                             const RequestDetails& requestDetails,
                                             Poco::MemoryInputStream& message,
                                             const std::shared_ptr<StreamSocket>& socket)
{
    LOG_TRC("Fileserver request: " << loggableUri(request));
    // Only the three exception types below are answered here; others pass on to the caller.
    try
    {
        serve(request, requestDetails, message, socket);
    }
    catch (const Poco::Net::NotAuthenticatedException& exc)
    {
        LOG_ERR("FileServerRequestHandler::NotAuthenticated: " << exc.displayText());
        // The challenge makes a browser ask for a name and password and repeat the request with
        // them.
        sendError(401, request, socket, "", "", "WWW-authenticate: Basic realm=\"online\"\r\n");
    }
    catch (const Poco::FileAccessDeniedException& exc)
    {
        LOG_ERR("FileServerRequestHandler: " << exc.displayText());
        sendError(403, request, socket, "403 - Access denied!", "You are unable to access");
    }
    catch (const Poco::FileNotFoundException& exc)
    {
        LOG_WRN("FileServerRequestHandler: " << exc.displayText());
        sendError(404, request, socket, "404 - file not found!",
                  "There seems to be a problem locating");
    }
}

void FileServerRequestHandler::sendError(int errorCode, const Poco::Net::HTTPRequest& request,
                                         const std::shared_ptr<StreamSocket>& socket,
                                         const std::string& shortMessage,
                                         const std::string& longMessage,
                                         const std::string& extraHeader)
{
    // extraHeader is placed directly before the empty line that ends the head, so it must bring
    // its own line end. No Content-Length is given; the closing of the connection marks the end of
    // the body.
    std::string answer =
        "HTTP/1.1 " + std::to_string(errorCode)
        + "\r\nContent-Type: text/html charset=UTF-8\r\nDate: " + Util::getHttpTimeNow()
        + "\r\nUser-Agent: " + WopiAgent + "\r\n" + extraHeader + "\r\n";
    // A HEAD answer has no body (RFC 9110).
    if (!shortMessage.empty() && !isHead(request))
    {
        std::string pathEncoded;
        // getPath returns decoded text, so it is encoded again before it goes into the page: a "<"
        // in the address appears as "%3C" and cannot open an element.
        Poco::URI::encode(Poco::URI(request.getURI()).getPath(), "", pathEncoded);
        answer += "<h1>Error: " + shortMessage + "</h1><p>" + longMessage + ' ' + pathEncoded
                  + "</p><p>Please contact your system administrator.</p>";
    }
    socket->send(answer);
}
