#include "Base.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>

#include "AdminLogin.hpp"
#include "FileServer.hpp"
#include "L10NTranslator.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "PageTemplate.hpp"
#include "QuilixConstants.hpp"
#include "QuilixHttpHelper.hpp"
#include "RequestDetails.hpp"
#include "ServerURL.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr const char* AdminTemplate = "/vistrel/dist/admin/admintemplate.html";

std::string cutAtQuery(const std::string& uri)
{
    return uri.substr(0, uri.find('?'));
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

/// The path names something strictly below the directory once "." and ".." are resolved.
bool isBelow(const std::string& path, const std::string& directory)
{
    namespace fs = std::filesystem;
    const fs::path below = fs::path(directory).lexically_normal();
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(below);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void sendNotFound(const std::shared_ptr<StreamSocket>& socket)
{
    Quilix::HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, socket);
}
} // namespace

namespace Quilix
{
namespace Module
{
Base::Base() = default;

Base::~Base() = default;

void Base::initialize() {}

void Base::handleRequest(const Poco::Net::HTTPRequest& request,
                         const RequestDetails& requestDetails,
                         const std::shared_ptr<StreamSocket>& socket)
{
    const std::string htmlDir = mDocumentRoot + "/html";
    std::string path = htmlDir + parseRealURI(requestDetails);
    if (path.back() == '/')
        path += "index.html";
    if (!isBelow(path, htmlDir))
    {
        sendNotFound(socket);
        return;
    }
    sendFile(path, request, socket, false);
}

void Base::handleAdminRequest(const Poco::Net::HTTPRequest& request,
                              const RequestDetails& requestDetails,
                              const std::shared_ptr<StreamSocket>& socket)
{
    const std::string& uri = requestDetails.getURI();
    const std::string& adminURI = mDetail.adminServiceURI;
    std::string subPath = "/";
    if (adminURI.size() < uri.size())
    {
        const std::size_t slash = adminURI.rfind('/');
        subPath = uri.substr(slash == std::string::npos ? adminURI.size() : slash);
    }

    const std::string adminDir = mDocumentRoot + "/admin";
    std::string path = adminDir + subPath;
    if (path.back() == '/')
        path += subPath == "/" ? "admin.html" : "index.html";
    if (!isBelow(path, adminDir))
    {
        sendNotFound(socket);
        return;
    }

    if (HttpHelper::isGET(request) && Poco::Path(path).getExtension() == "html")
        preprocessAdminFile(path, request, requestDetails, socket);
    else
        sendFile(path, request, socket, true);
}

std::string Base::handleAdminMessage(const StringVector&)
{
    return "@Quilix::Module::Base";
}

bool Base::isService(const RequestDetails& requestDetails) const
{
    if (requestDetails.isWebSocket())
        return false;
    const std::string path = cutAtQuery(requestDetails.getURI());
    const std::string& serviceURI = mDetail.serviceURI;
    if (serviceURI.size() < 2)
        return false;
    if (serviceURI.back() == '/')
        return startsWith(path, serviceURI) || path == serviceURI.substr(0, serviceURI.size() - 1);
    return path == serviceURI;
}

bool Base::isAdminService(const RequestDetails& requestDetails) const
{
    return !requestDetails.isWebSocket() && !mDetail.adminServiceURI.empty()
           && startsWith(requestDetails.getURI(), mDetail.adminServiceURI);
}

std::string Base::parseRealURI(const RequestDetails& requestDetails) const
{
    const std::string path = cutAtQuery(requestDetails.getURI());
    const std::string& serviceURI = mDetail.serviceURI;
    if (!serviceURI.empty() && serviceURI.back() == '/')
        return path.size() > serviceURI.size() ? path.substr(serviceURI.size() - 1) : "/";
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? serviceURI : path.substr(slash);
}

bool Base::needAdminAuthenticate(const Poco::Net::HTTPRequest& request,
                                 const std::shared_ptr<StreamSocket>& socket, bool isAdminRequest)
{
    if (!isAdminRequest && !mDetail.adminPrivilege)
        return false;

    if (!ZORVWSD::AdminEnabled)
    {
        LOG_INF("Admin module [" << mDetail.name << "] refused: the admin console is disabled.");
        HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, socket);
        return true;
    }

    // A valid login may renew its cookie on this response; modules do not pass it on.
    Poco::Net::HTTPResponse response;
    if (AdminLogin::isLoggedIn(request, response))
        return false;

    LOG_INF("Invalid admin login for module [" << mDetail.name << ']');
    HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED, socket,
                                     std::string(), std::string(),
                                     { { "WWW-authenticate", "Basic realm=\"Marvello Online\"" } });
    return true;
}

void Base::sendFile(const std::string& path, const Poco::Net::HTTPRequest& request,
                    const std::shared_ptr<StreamSocket>& socket, bool noCache)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
    {
        sendNotFound(socket);
        return;
    }
    std::string mediaType = HttpHelper::getMimeType(path);
    if (mediaType.empty())
        mediaType = "text/plain";
    noCache = noCache || request.getURI().find('?') != std::string::npos;
    try
    {
        HttpHelper::sendFileAndShutdown(socket, path, mediaType, nullptr, noCache, false,
                                        HttpHelper::isHEAD(request));
    }
    catch (const Poco::FileNotFoundException&)
    {
        // Gone (or unopenable) since the test above: nothing was sent, so the answer is the
        // same as for a file that never was.
        sendNotFound(socket);
    }
}

void Base::preprocessAdminFile(const std::string& path, const Poco::Net::HTTPRequest& request,
                               const RequestDetails& requestDetails,
                               const std::shared_ptr<StreamSocket>& socket)
{
    std::string page = FileServerRequestHandler::getUncompressedFile(AdminTemplate);
    const std::string content = readWholeFile(path);
    // The path prefix comes from the request's proxy prefix: it must not open markup of its own.
    const std::string root = PageTemplate::escapeHtml(
        ServerURL(requestDetails.getHostUntrusted(), requestDetails.getProxyPrefix()).pathPrefix());

    page = PageTemplate::fill(
        std::move(page),
        { { "<!--%MAIN_CONTENT%-->", content },
          { "<!--%MODULE_L10N%-->",
            "<link rel=\"localizations\" href=\"" + root + "/vistrel/dist/admin/module/"
                + mDetail.name
                + "/localizations.json\" type=\"application/vnd.oftn.l10n+json\"/>" },
          { "<!--%MODULE_ADMIN_JS%-->",
            "<script src=\"" + root + mDetail.adminServiceURI + "admin.js\"></script>" },
          { "%VERSION%", buildHash() },
          { "%SERVICE_ROOT%", root },
          { "%MODULE_NAME%", mDetail.name } });
    if (page.find("%ADMIN_MODULES%") != std::string::npos)
        page = PageTemplate::fill(std::move(page),
                                  { { "%ADMIN_MODULES%",
                                      ModuleManager::instance().getAdminModuleDetailsJsonString(
                                          HttpHelper::getAcceptLanguage(request)) } });

    Poco::Net::HTTPResponse response;
    response.add("X-XSS-Protection", "1; mode=block");
    response.add("Referrer-Policy", "no-referrer");
    response.add("X-Content-Type-Options", "nosniff");
    response.set("User-Agent", HttpAgentString);
    response.set("Date", Util::getHttpTimeNow());
    response.setContentType("text/html");
    response.setChunkedTransferEncoding(false);

    // The end of the connection ends the body.
    std::ostringstream oss;
    response.write(oss);
    oss << page;
    socket->send(oss.str(), true);
    socket->shutdown();
}

Poco::JSON::Object::Ptr Base::getAdminDetailJson(const std::string& langTag) const
{
    Detail detail = mDetail;
    if (!langTag.empty())
    {
        const L10NTranslator translator(langTag, detail.name, true);
        for (std::string* text : { &detail.version, &detail.summary, &detail.author,
                                   &detail.license, &detail.description, &detail.adminItem })
            *text = translator.getTranslation(*text);
    }

    Poco::JSON::Object::Ptr json = new Poco::JSON::Object();
    json->set("name", detail.name);
    json->set("serviceURI", detail.serviceURI);
    json->set("version", detail.version);
    json->set("summary", detail.summary);
    json->set("author", detail.author);
    json->set("license", detail.license);
    json->set("description", detail.description);
    json->set("adminPrivilege", detail.adminPrivilege);
    json->set("adminServiceURI", detail.adminServiceURI);
    json->set("adminIcon", detail.adminIcon);
    json->set("adminItem", detail.adminItem);
    return json;
}
} // namespace Module
} // namespace Quilix
