#include "ForKitProcess.hpp"

#include "ForKitProcWSHandler.hpp"
#include "StreamSocket.hpp"

ForKitProcess::ForKitProcess(int pid, const std::shared_ptr<StreamSocket>& socket,
                             const Poco::Net::HTTPRequest& request)
    : WSProcess("ForKit", pid, socket, std::make_shared<ForKitProcWSHandler>(socket, request))
{
    // This releases the dispatcher that read the request.
    socket->setHandler(getWSHandler());
    getWSHandler()->onConnect(socket);
}
