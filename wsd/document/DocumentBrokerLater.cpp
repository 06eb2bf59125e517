// The clipboard: what its issue completes.
#include "DocumentBroker.hpp"

#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "Log.hpp"

// The parameters are unnamed because none is read. Nothing is written to the socket here.
void DocumentBroker::handleClipboardRequest(ClipboardRequest, const std::shared_ptr<StreamSocket>&,
                                            const std::string&, const std::string&,
                                            const std::shared_ptr<std::string>&)
{
    assertCorrectThread();
    LOG_WRN("Clipboard request on [" << _docKey << "]: not served yet.");
}

// Gives the same result for each tag: no saved clipboard was found and nothing was sent.
bool DocumentBroker::lookupSendClipboardTag(const std::shared_ptr<StreamSocket>&,
                                            const std::string&, bool)
{
    return false;
}
