/*
 * Serves an admin page by inserting it into the frame file from the same directory and filling the
 * placeholders of both. preprocessAdminFile drives the work: it checks that the console is enabled
 * and the login holds, reads both files from the file server's cache, writes the head and then the
 * filled frame. The checks come before anything is sent, so that their exceptions can still become
 * an error answer. The only shared state is the installed module provider, which is copied under
 * its mutex for each use.
 */
#include "AdminPage.hpp"

#include <mutex>
#include <sstream>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include "FileServer.hpp"
#include "Log.hpp"
#include "PageTemplate.hpp"
#include "RequestDetails.hpp"
#include "ServerURL.hpp"
#include "StreamSocket.hpp"
#include "StringVector.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr const char* FrameName = "admintemplate.html";
constexpr const char* HttpAgent = "ZORVWSD HTTP Agent 3.1.0";

// Thread: any; the provider is guarded by ProviderMutex.
std::mutex ProviderMutex;
/// Guarded by ProviderMutex.
AdminPage::ModuleList InstalledProvider;
} // namespace

namespace AdminPage
{
// Drops the last segment and puts the frame's name in its place: "/vistrel/dist/admin/a.html"
// becomes "/vistrel/dist/admin/admintemplate.html". The loop bound is written as i + 1 so that an
// empty path does not wrap below zero; it gives "/admintemplate.html".
std::string frameKey(const std::string& pageKey)
{
    const StringVector segments = Util::tokenize(pageKey, '/');
    std::string key = "/";
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        key += segments[i] + '/';
    return key + FrameName;
}

std::string brandingScript(const std::string& serviceRoot, const std::string& versionHash)
{
    return "<script src=\"" + serviceRoot + "/vistrel/" + versionHash
           + "/branding.js\"></script>";
}

std::string fill(std::string frame, const std::string& page, const Values& values)
{
    frame = PageTemplate::fill(
        std::move(frame),
        { { "<!--%MAIN_CONTENT%-->", page },
          { "<!--%BRANDING_JS%-->", brandingScript(values.serviceRoot, values.versionHash) },
          { "<!--%FOOTER%-->", "" },
          { "%VERSION%", values.versionHash },
          { "%SERVICE_ROOT%", values.serviceRoot } });
    const std::string modules = "%ADMIN_MODULES%";
    // The search runs on the filled frame, so a placeholder that came in with the page counts too.
    // Frames without one never cost a call to the provider, and a missing provider gives an empty
    // JSON list.
    if (frame.find(modules) != std::string::npos)
        frame = PageTemplate::fill(
            std::move(frame),
            { { modules, values.adminModules ? values.adminModules() : "[]" } });
    return frame;
}

void prepareHead(Poco::Net::HTTPResponse& response, const std::string& date)
{
    response.add("X-XSS-Protection", "1; mode=block");
    response.add("Referrer-Policy", "no-referrer");
    response.add("X-Content-Type-Options", "nosniff");
    response.set("User-Agent", HttpAgent);
    response.set("Date", date);
    response.setContentType("text/html");
    // The body follows the head as plain bytes, so a chunked announcement would make the client
    // misread it.
    response.setChunkedTransferEncoding(false);
}

void installModuleList(ModuleList provider)
{
    std::lock_guard<std::mutex> lock(ProviderMutex);
    InstalledProvider = std::move(provider);
}

std::string moduleList(const Poco::Net::HTTPRequest& request)
{
    // The provider is copied under the lock and called after its release, so a slow one blocks
    // nobody and one that calls installModuleList does not deadlock.
    ModuleList provider;
    {
        std::lock_guard<std::mutex> lock(ProviderMutex);
        provider = InstalledProvider;
    }
    return provider ? provider(request) : "[]";
}
} // namespace AdminPage

void FileServerRequestHandler::preprocessAdminFile(const Poco::Net::HTTPRequest& request,
                                                   const RequestDetails& requestDetails,
                                                   const std::shared_ptr<StreamSocket>& socket)
{
    if (!ZORVWSD::AdminEnabled)
        throw Poco::FileAccessDeniedException("Admin console disabled");

    // The login may add its cookie here; it stays the answer's first field.
    Poco::Net::HTTPResponse response;
    if (!isAdminLoggedIn(request, response, socket->clientAddress()))
        throw Poco::Net::NotAuthenticatedException("Invalid admin login");

    const ServerURL serverURL(requestDetails.getHostUntrusted(), requestDetails.getProxyPrefix());
    // The proxy prefix comes from the request: it must not open markup of its own.
    AdminPage::Values values;
    values.versionHash = Util::getVersionHash();
    values.serviceRoot = PageTemplate::escapeHtml(serverURL.pathPrefix());
    // The lambda holds the request by reference, which is enough because fill calls it before this
    // function returns.
    values.adminModules = [&request] { return AdminPage::moduleList(request); };

    const std::string key = getRequestPathname(request);
    LOG_DBG("Preprocessing file: " << key);
    // A path that is not cached yields an empty string here, not an exception.
    const std::string page = getUncompressedFile(key);
    const std::string frame = getUncompressedFile(AdminPage::frameKey(key));

    AdminPage::prepareHead(response, Util::getHttpTimeNow());
    std::ostringstream answer;
    response.write(answer);
    // A HEAD request gets the head alone, and the frame is not filled for it.
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_HEAD)
        answer << AdminPage::fill(frame, page, values);
    socket->send(answer.str(), true);
}
