// What the file server needs of the admin login and the admin pages until they land: no
// login is ever valid, so every admin file is refused with 401 (403 while the console is off).
#include "FileServer.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include "ZORVWSD.hpp"

// TODO(merge): the admin login replaces this
bool FileServerRequestHandler::isAdminLoggedIn(const Poco::Net::HTTPRequest&,
                                               Poco::Net::HTTPResponse&)
{
    return false;
}

// TODO(merge): the admin page template replaces this
void FileServerRequestHandler::preprocessAdminFile(const Poco::Net::HTTPRequest& request,
                                                   const RequestDetails&,
                                                   const std::shared_ptr<StreamSocket>&)
{
    if (!ZORVWSD::AdminEnabled)
        throw Poco::FileAccessDeniedException("Admin console disabled");
    Poco::Net::HTTPResponse response;
    if (!isAdminLoggedIn(request, response))
        throw Poco::Net::NotAuthenticatedException("Invalid admin login");
}
