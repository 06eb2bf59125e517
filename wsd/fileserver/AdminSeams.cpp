// What the file server needs of the admin page template until it lands: the console's state
// and the login guard the page, which is otherwise never served.
#include "FileServer.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include "StreamSocket.hpp"
#include "ZORVWSD.hpp"

// TODO(merge): the admin page template replaces this
void FileServerRequestHandler::preprocessAdminFile(const Poco::Net::HTTPRequest& request,
                                                   const RequestDetails&,
                                                   const std::shared_ptr<StreamSocket>& socket)
{
    if (!ZORVWSD::AdminEnabled)
        throw Poco::FileAccessDeniedException("Admin console disabled");
    Poco::Net::HTTPResponse response;
    if (!isAdminLoggedIn(request, response, socket->clientAddress()))
        throw Poco::Net::NotAuthenticatedException("Invalid admin login");
}
