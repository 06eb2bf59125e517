// The routes that lead to documents: clipboard and the requests below a document. They turn
// their requests away the way they will when they find no document; the document WebSocket and
// the proxy transport have their own files.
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

void ClientRequestDispatcher::handlePostRequest(const RequestDetails&,
                                                const Poco::Net::HTTPRequest&,
                                                Poco::MemoryInputStream&, SocketDisposition&,
                                                const std::shared_ptr<StreamSocket>&)
{
    throw BadRequestException("Invalid or unknown request.");
}
