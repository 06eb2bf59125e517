// The plug-in interface: every module the framework serves is a Quilix::Module::Base or a
// subclass a plug-in library defines. The base decides which requests belong to the module,
// checks the admin login where one is needed, and serves the module's static pages from its
// document root ("html/" for the service, "admin/" for the admin page in the admin template).
#pragma once

#include <memory>
#include <string>

#include <Poco/JSON/Object.h>

#include "StringVector.hpp"

class RequestDetails;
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
namespace Module
{
// Thread: any; a value.
struct Detail
{
    std::string name;
    std::string serviceURI;
    std::string version;
    std::string summary;
    std::string author;
    std::string license;
    std::string description;
    /// Every request of the module needs an admin login.
    bool adminPrivilege = false;
    /// Prefix of the module's admin page; empty when it has none.
    std::string adminServiceURI;
    std::string adminIcon;
    std::string adminItem;
};

// Thread: module agents (several at once), the module manager's thread and the web-server
// thread; the manager fills the details and document root before initialize, then all is read.
class Base
{
public:
    Base();
    virtual ~Base();

    /// Called once after the details and document root are filled.
    virtual void initialize();
    /// Serves the file below the document root's "html" directory that the request names.
    virtual void handleRequest(const Poco::Net::HTTPRequest& request,
                               const RequestDetails& requestDetails,
                               const std::shared_ptr<StreamSocket>& socket);
    /// Serves the admin page: its .html files through the admin template, others as they are.
    virtual void handleAdminRequest(const Poco::Net::HTTPRequest& request,
                                    const RequestDetails& requestDetails,
                                    const std::shared_ptr<StreamSocket>& socket);
    /// The answer to a module admin WebSocket command; empty means an unknown command.
    virtual std::string handleAdminMessage(const StringVector& tokens);

    /// The request is for the module's service (never a WebSocket upgrade).
    bool isService(const RequestDetails& requestDetails) const;
    /// The request is for the module's admin page (never a WebSocket upgrade).
    bool isAdminService(const RequestDetails& requestDetails) const;
    /// The part of the request path below the service address.
    std::string parseRealURI(const RequestDetails& requestDetails) const;

    /// True when the request was refused and answered: 401 without a valid admin login, 403
    /// while the admin console is disabled. False when the caller may serve it.
    bool needAdminAuthenticate(const Poco::Net::HTTPRequest& request,
                               const std::shared_ptr<StreamSocket>& socket, bool isAdminRequest);

    /// Sends the file (404 when it is no regular file) and ends the connection.
    void sendFile(const std::string& path, const Poco::Net::HTTPRequest& request,
                  const std::shared_ptr<StreamSocket>& socket, bool noCache);
    /// Sends the admin file wrapped in the server's admin template and ends the connection.
    void preprocessAdminFile(const std::string& path, const Poco::Net::HTTPRequest& request,
                             const RequestDetails& requestDetails,
                             const std::shared_ptr<StreamSocket>& socket);

    /// The details as a JSON object, translated for a non-empty language tag.
    Poco::JSON::Object::Ptr getAdminDetailJson(const std::string& langTag) const;

    const Detail& getDetail() const { return mDetail; }
    void setDetail(const Detail& detail) { mDetail = detail; }
    const std::string& getDocumentRoot() const { return mDocumentRoot; }
    void setDocumentRoot(const std::string& documentRoot) { mDocumentRoot = documentRoot; }

protected:
    Detail mDetail;
    /// The module's directory below the module document-root directory.
    std::string mDocumentRoot;
};
} // namespace Module
} // namespace Quilix
