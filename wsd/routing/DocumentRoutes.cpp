// The routes that lead to documents: clipboard, proxy transport, document WebSocket and the
// requests below a document. No document is served yet, so each turns its request away the
// way it will when it finds no document.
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

void ClientRequestDispatcher::handleClientProxyRequest(const Poco::Net::HTTPRequest&,
                                                       const RequestDetails& details,
                                                       Poco::MemoryInputStream&,
                                                       SocketDisposition&)
{
    if (const std::shared_ptr<StreamSocket> socket = _socket.lock())
        answerUnknownResource(details.toString(), socket);
}

void ClientRequestDispatcher::handleClientWsUpgrade(const Poco::Net::HTTPRequest&,
                                                    const RequestDetails& details,
                                                    SocketDisposition&,
                                                    const std::shared_ptr<StreamSocket>& socket,
                                                    unsigned)
{
    answerUnknownResource(details.toString(), socket);
}

void ClientRequestDispatcher::handlePostRequest(const RequestDetails&,
                                                const Poco::Net::HTTPRequest&,
                                                Poco::MemoryInputStream&, SocketDisposition&,
                                                const std::shared_ptr<StreamSocket>&)
{
    throw BadRequestException("Invalid or unknown request.");
}
