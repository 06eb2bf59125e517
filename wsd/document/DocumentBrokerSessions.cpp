// Placeholder bodies of the members that need the client session; replaced as it lands.
#include "DocumentBroker.hpp"

#include <stdexcept>

#include "Log.hpp"
#include "Unit.hpp"

namespace
{
// Gives the broker's session-facing members bodies that answer without doing session work.
// addSession, addSessionInternal and load throw std::logic_error through this helper, so their
// callers cannot carry on as if a session were attached; the rest return a fixed or current value,
// or do nothing. handleInput passes its message on to handleKitMessage, and the two-argument
// alertAllUsers builds one text for the one-argument overload, which checks the thread, asks the
// unit test hook and counts the alert.
[[noreturn]] void notYet(const char* what)
{
    // The member's name leads the text, as in "load: client sessions are not served yet". Because
    // the helper cannot return, its callers need no return statement of their own.
    throw std::logic_error(std::string(what) + ": client sessions are not served yet");
}
} // namespace

std::shared_ptr<ClientSession>
DocumentBroker::createNewClientSession(const std::shared_ptr<ProtocolHandlerInterface>&,
                                       const std::string& id, const Poco::URI&, bool,
                                       const RequestDetails&)
{
    // Failure is reported as a null pointer here, not as an exception, so the caller has to test
    // the result before using it.
    LOG_WRN("Exception while preparing session [" << id << "]: not served yet");
    return nullptr;
}
std::size_t DocumentBroker::addSession(const std::shared_ptr<ClientSession>&) { notYet("addSession"); }
std::size_t DocumentBroker::addSessionInternal(const std::shared_ptr<ClientSession>&) { notYet("addSessionInternal"); }
bool DocumentBroker::load(const std::shared_ptr<ClientSession>&, const std::string&) { notYet("load"); }
// The id is ignored and nothing is erased: with two sessions the result is 2 before and after.
std::size_t DocumentBroker::removeSession(const std::string&) { return _sessions.size(); }
void DocumentBroker::disconnectSessionInternal(const std::string&) {}
void DocumentBroker::finalRemoveSession(const std::string&) {}
void DocumentBroker::shutdownClients(const std::string&) {}
std::string DocumentBroker::getWriteableSessionId() const { return std::string(); }
bool DocumentBroker::haveAnotherEditableSession(const std::string&) const { return false; }
std::vector<std::shared_ptr<ClientSession>> DocumentBroker::getSessionsTestOnlyUnsafe() { return {}; }
// The bool from handleKitMessage is dropped, so the caller does not learn whether the message was
// handled.
void DocumentBroker::handleInput(const std::vector<char>& message) { handleKitMessage(message); }
bool DocumentBroker::handleKitMessage(const std::vector<char>&) { return false; }
bool DocumentBroker::forwardToChild(const std::string&, const std::string&) { return false; }
bool DocumentBroker::forwardToClient(const std::shared_ptr<Message>&) { return false; }
void DocumentBroker::broadcastMessage(const std::string&) {}
void DocumentBroker::alertAllUsers(const std::string& message)
{
    assertCorrectThread();
    // Global may be null, hence the test before the call. A filter that returns true swallows the
    // alert, which is then neither logged nor counted.
    if (UnitBase::Global && UnitBase::Global->filterAlertAllusers(message))
        return;
    LOG_DBG("Alerting all users of [" << _docKey << "]: " << message);
    ++_alertCount;
}
// For cmd "save" and kind "diskfull" the text is "error: cmd=save kind=diskfull".
void DocumentBroker::alertAllUsers(const std::string& cmd, const std::string& kind) { alertAllUsers("error: cmd=" + cmd + " kind=" + kind); }
std::string DocumentBroker::getDownloadURL(const std::string&) { return std::string(); }
void DocumentBroker::unregisterDownloadId(const std::string&) {}
bool DocumentBroker::autoSave(bool, bool) { return false; }
bool DocumentBroker::sendUnoSave(const std::string&, bool, bool, bool, bool, const std::string&) { return false; }
void DocumentBroker::saveToStorage(const std::string&, bool, const std::string&, bool) {}
void DocumentBroker::saveAsToStorage(const std::string&, const std::string&, const std::string&, bool) {}
bool DocumentBroker::attemptLock(const ClientSession&, std::string&) { return false; }
void DocumentBroker::handleTileRequest(TileDesc&, const std::shared_ptr<ClientSession>&) {}
void DocumentBroker::handleTileCombinedRequest(TileCombined&, const std::shared_ptr<ClientSession>&) {}
void DocumentBroker::sendRequestedTiles(const std::shared_ptr<ClientSession>&) {}
void DocumentBroker::cancelTileRequests(const std::shared_ptr<ClientSession>&) {}
void DocumentBroker::handleTileResponse(const std::vector<char>&) {}
void DocumentBroker::handleTileCombinedResponse(const std::vector<char>&) {}
void DocumentBroker::handleClipboardRequest(ClipboardRequest, const std::shared_ptr<StreamSocket>&, const std::string&, const std::string&, const std::shared_ptr<std::string>&) {}
bool DocumentBroker::lookupSendClipboardTag(const std::shared_ptr<StreamSocket>&, const std::string&, bool) { return false; }
// Both outputs are written, so a caller may pass uninitialised variables.
void DocumentBroker::getIOStats(std::uint64_t& sent, std::uint64_t& recv) { sent = recv = 0; }
// Counts the object itself, without what its members hold on the heap.
std::size_t DocumentBroker::getMemorySize() const { return sizeof(DocumentBroker); }
void DocumentBroker::removeStaleSession(std::chrono::steady_clock::time_point) {}
void DocumentBroker::rotateClipboardKeys() {}
