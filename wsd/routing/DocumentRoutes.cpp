// The clipboard route. It turns its requests away the way it will when it finds no document;
// the document WebSocket, the proxy transport and the requests below a document have their
// own files.
#include "ClientRequestDispatcher.hpp"

#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPRequest.h>

#include "Anonymizer.hpp"
#include "Exceptions.hpp"
#include "RequestDetails.hpp"
#include "StreamSocket.hpp"

void ClientRequestDispatcher::handleClipboardRequest(const Poco::Net::HTTPRequest& request,
                                                     Poco::MemoryInputStream&, SocketDisposition&,
                                                     const std::shared_ptr<StreamSocket>& socket)
{
    answerUnknownResource(Util::hideSecretQueryValues(request.getURI()), socket);
}
