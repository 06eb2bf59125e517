#include "Alive.hpp"

#include <Poco/Net/HTTPRequest.h>

#include "QuilixHttpHelper.hpp"

void Alive::handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails&,
                          const std::shared_ptr<StreamSocket>& socket)
{
    const std::string body = Quilix::HttpHelper::isHEAD(request) ? "" : "OK";
    Quilix::HttpHelper::sendResponseAndShutdown(socket, body);
}

extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<Alive>();
}
