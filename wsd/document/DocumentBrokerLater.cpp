// Saving, the storage lock and the clipboard: what their issues complete. Until then the broker
// never saves (a closing document stops at once).
#include "DocumentBroker.hpp"

#include "Storage.hpp"

#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "Log.hpp"

bool DocumentBroker::autoSave(bool force, bool dontSaveIfUnmodified)
{
    assertCorrectThread();
    LOG_TRC("autoSave(" << force << ", " << dontSaveIfUnmodified << ") of [" << _docKey
                        << "]: saving is not served yet.");
    return false;
}

bool DocumentBroker::sendUnoSave(const std::string& sessionId, bool dontTerminateEdit,
                                 bool dontSaveIfUnmodified, bool, bool,
                                 const std::string& extendedData)
{
    assertCorrectThread();
    std::string args = "{\"DontTerminateEdit\":{\"type\":\"boolean\",\"value\":" +
                       std::string(dontTerminateEdit ? "true" : "false") +
                       "},\"DontSaveIfUnmodified\":{\"type\":\"boolean\",\"value\":" +
                       std::string(dontSaveIfUnmodified ? "true" : "false") + "}}";
    if (!extendedData.empty())
        LOG_TRC("Save of [" << _docKey << "] carries extended data.");
    if (!forwardToChild(sessionId, "uno .uno:Save " + args))
        return false;
    _lastSaveRequestTime = std::chrono::steady_clock::now();
    return true;
}

bool DocumentBroker::saveToStorage(const std::string& sessionId, bool success, const std::string&,
                                   bool force)
{
    assertCorrectThread();
    _lastSaveResponseTime = std::chrono::steady_clock::now();
    LOG_WRN("Save result (" << success << ", force " << force << ") of session [" << sessionId
                            << "] on [" << _docKey << "]: uploading is not served yet.");
    return false;
}

bool DocumentBroker::saveAsToStorage(const std::string& sessionId, const std::string&,
                                     const std::string&, bool)
{
    assertCorrectThread();
    LOG_WRN("Save-as of session [" << sessionId << "] on [" << _docKey
                                   << "]: not served yet.");
    const auto it = _sessions.find(sessionId);
    if (it != _sessions.end())
        it->second->sendTextFrame("error: cmd=storage kind=savefailed");
    return false;
}

void DocumentBroker::broadcastSaveResult(bool, const std::string&, const std::string&)
{
    assertCorrectThread();
}

void DocumentBroker::refreshLock()
{
    assertCorrectThread();
}

bool DocumentBroker::attemptLock(const ClientSession& session, std::string& failReason)
{
    if (!_storage)
    {
        failReason = "No document in storage";
        return false;
    }
    if (_storage->updateLockState(session.getAuthorization(), session.getCookies(), _lockCtx,
                                  true))
        return true;
    failReason = _lockCtx.lockFailureReason();
    return false;
}

void DocumentBroker::handleClipboardRequest(ClipboardRequest, const std::shared_ptr<StreamSocket>&,
                                            const std::string&, const std::string&,
                                            const std::shared_ptr<std::string>&)
{
    assertCorrectThread();
    LOG_WRN("Clipboard request on [" << _docKey << "]: not served yet.");
}

bool DocumentBroker::lookupSendClipboardTag(const std::shared_ptr<StreamSocket>&,
                                            const std::string&, bool)
{
    return false;
}
