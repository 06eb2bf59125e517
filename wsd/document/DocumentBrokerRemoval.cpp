// Session removal: a leaving session is disconnected from the kit, then dropped; at the end of
// the broker every client is shut down.
#include "DocumentBroker.hpp"

#include <algorithm>
#include <sstream>

#include "BrokerSettings.hpp"
#include "Admin.hpp"
#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "HeapTrim.hpp"
#include "Log.hpp"
#include "Storage.hpp"

namespace
{
using State = ClientSession::SessionState;
} // namespace

// The document owner wins at once. Otherwise the last live editable session of the walk is taken,
// and failing that the first session, even a read-only one. With a read-only A and live editable B
// and C, walked in that order, the answer is C. An empty string means that there are no sessions.
std::string DocumentBroker::getWriteableSessionId() const
{
    assertCorrectThread();
    std::string result;
    for (const auto& entry : _sessions)
    {
        const ClientSession& session = *entry.second;
        if (result.empty())
            result = entry.first;
        else if (!session.isReadOnly() && session.getState() == State::LIVE)
            result = entry.first;
        if (session.isDocumentOwner())
            return entry.first;
    }
    return result;
}

// Sessions that are still loading or already waiting for their disconnect do not count, even if
// they may edit.
bool DocumentBroker::haveAnotherEditableSession(const std::string& id) const
{
    assertCorrectThread();
    for (const auto& entry : _sessions)
    {
        if (entry.first != id && entry.second->getState() == State::LIVE &&
            !entry.second->isReadOnly())
            return true;
    }
    return false;
}

// With a null "which" the id alone decides. Otherwise the entry must hold that very object; the
// pointer is only compared, never followed. The caller gets a shared owner, so the session
// outlives the erasing of its entry.
std::shared_ptr<ClientSession> DocumentBroker::findSession(const std::string& id,
                                                           const ClientSession* which) const
{
    const auto it = _sessions.find(id);
    if (it == _sessions.end())
        return nullptr;
    // Another session under the same id is not the one leaving: its entry stays.
    if (which && it->second.get() != which)
        return nullptr;
    return it->second;
}

std::size_t DocumentBroker::removeSession(const std::string& id)
{
    return removeSession(id, nullptr);
}

// Passes the object along with the id, so that a newer session under the same id is left alone. A
// null session changes nothing and returns the current count.
std::size_t DocumentBroker::removeSession(const std::shared_ptr<ClientSession>& session)
{
    return session ? removeSession(session->getId(), session.get()) : _sessions.size();
}

// Either asks for a last save or disconnects at once. When autoSave returns true, the session must
// stay, because the kit's answer is handled in its name; saveToStorage then does the
// disconnecting.
std::size_t DocumentBroker::removeSession(const std::string& id, const ClientSession* which)
{
    assertCorrectThread();
    try
    {
        const std::shared_ptr<ClientSession> session = findSession(id, which);
        // A session whose load failed is kept in _refusedSessions instead of the map. Releasing it
        // there leaves the count unchanged and is no error, so this is tried before the complaint
        // below.
        if (!session && releaseRefused(which))
            return _sessions.size();
        if (!session)
        {
            LOG_ERR("Invalid or unknown session [" << id << "] to remove.");
            return _sessions.size();
        }

        // What it asked the kit to render is no one else's business: the kit drops it.
        cancelTileRequests(session);

        // The leaving session is still in the map, so a size of 1 means that nobody remains. It
        // has to be set before the save and the disconnect: saveToStorage reads it to stop the
        // broker, disconnectSessionInternal to unlock the document.
        _markToDestroy = _sessions.size() <= 1;
        // Of two live editors the first leaves without a save, since the other still holds the
        // document open for editing; the second triggers it. A read-only session never does.
        const bool lastEditableSession =
            !session->isReadOnly() && !haveAnotherEditableSession(id);
        const bool dontSaveIfUnmodified = BrokerSettings::dontSaveIfUnmodifiedOnExit();

        LOG_INF("Removing session [" << id << "] on docKey [" << _docKey << "]. Have "
                                     << _sessions.size() << " sessions. IsReadOnly: "
                                     << session->isReadOnly() << ", IsViewLoaded: "
                                     << (session->getState() == State::LIVE)
                                     << ", IsWaitDisconnected: "
                                     << (session->getState() == State::WAIT_DISCONNECT)
                                     << ", MarkToDestroy: " << _markToDestroy
                                     << ", LastEditableSession: " << lastEditableSession
                                     << ", DontSaveIfUnmodified: " << dontSaveIfUnmodified
                                     << ", IsPossiblyModified: " << isPossiblyModified());

        // The save's result disconnects the session when a save was sent.
        if (!lastEditableSession || !autoSave(isPossiblyModified(), dontSaveIfUnmodified))
            disconnectSessionInternal(id, session.get());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while removing session [" << id << "]: " << exc.what());
    }
    // The leaving session is still counted while its save or its disconnect handshake is pending.
    // Its entry goes in finalRemoveSession.
    return _sessions.size();
}

void DocumentBroker::disconnectSessionInternal(const std::string& id)
{
    disconnectSessionInternal(id, nullptr);
}

// Unlocks storage if the broker is ending, tells the kit, and drops the entry now or after the
// handshake. An unknown id is only traced, as the session may have gone by another path already.
void DocumentBroker::disconnectSessionInternal(const std::string& id, const ClientSession* which)
{
    assertCorrectThread();
    try
    {
        const std::shared_ptr<ClientSession> session = findSession(id, which);
        if (!session)
        {
            LOG_TRC("Session [" << id << "] not found to disconnect from docKey [" << _docKey
                                << "]. Have " << _sessions.size() << " sessions.");
            return;
        }

        LOG_TRC("Disconnect session internal " << id << " destroy? " << _markToDestroy
                                               << " locked? " << _lockCtx.isLocked());

        // Unlocking needs the authorization and cookies of a session, so it is done while the last
        // one still exists. A failure is logged and does not hold up the removal.
        if (_markToDestroy && _lockCtx.isLocked() && _storage)
        {
            if (!_storage->updateLockState(session->getAuthorization(), session->getCookies(),
                                           _lockCtx, false))
                LOG_ERR("Failed to unlock!");
        }

        // The kit has already been told about this session. A second request to disconnect does
        // not wait for the handshake again but removes the entry.
        if (session->getState() == State::WAIT_DISCONNECT)
        {
            LOG_TRC("hard disconnecting while waiting for disconnected handshake.");
            finalRemoveSession(id, session.get());
            return;
        }

        // False means that the kit's side still has to finish: the entry then stays in _sessions,
        // and removeStaleSession drops it if the handshake takes too long.
        const bool removeNow = session->disconnectFromKit();
        // Addressed like the messages of forwardToChild, for example "child-0a disconnect". It is
        // sent before the entry can go.
        if (_childProcess)
            _childProcess->sendTextFrame("child-" + id + " disconnect");
        if (removeNow)
            finalRemoveSession(id, session.get());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while disconnecting session [" << id << "]: " << exc.what());
    }
}

void DocumentBroker::finalRemoveSession(const std::string& id)
{
    finalRemoveSession(id, nullptr);
}

void DocumentBroker::finalRemoveSession(const std::shared_ptr<ClientSession>& session)
{
    if (session)
        finalRemoveSession(session->getId(), session.get());
}

void DocumentBroker::finalRemoveSession(const std::string& id, const ClientSession* which)
{
    assertCorrectThread();
    try
    {
        // This owner keeps the object alive after the erase below, which may drop the last other
        // reference.
        const std::shared_ptr<ClientSession> session = findSession(id, which);
        if (!session)
        {
            LOG_TRC("Session [" << id << "] not found to remove from docKey [" << _docKey
                                << "]. Have " << _sessions.size() << " sessions.");
            return;
        }

        // Read before dispose() for the sake of the trace line further down.
        const bool readonly = session->isReadOnly();
        session->dispose();
        _sessions.erase(id);
        Admin::instance().rmDoc(_docKey, id);

        // The list of the rest is only made for a trace line: with thousands of views it
        // cost each departure as much as all of them.
        if (Log::isEnabled(Log::PrioTrace))
        {
            std::ostringstream remaining;
            for (const auto& entry : _sessions)
                remaining << ' ' << entry.first;
            LOG_TRC("Removed " << (readonly ? "readonly" : "non-readonly") << " session [" << id
                               << "] from docKey [" << _docKey << "] to have "
                               << _sessions.size() << " sessions:" << remaining.str());
        }
        HeapTrim::viewLeft();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Error while removing session [" << id << "]: " << exc.what());
    }
}

// Looks for the object itself, not its id. True tells removeSession that the matter is settled; a
// null pointer never matches.
bool DocumentBroker::releaseRefused(const ClientSession* which)
{
    assertCorrectThread();
    const auto it = std::find_if(_refusedSessions.begin(), _refusedSessions.end(),
                                 [which](const std::shared_ptr<ClientSession>& refused)
                                 { return refused.get() == which; });
    if (which == nullptr || it == _refusedSessions.end())
        return false;
    // Taken out before the erase, which invalidates the iterator and may otherwise destroy the
    // session before dispose() is called.
    const std::shared_ptr<ClientSession> session = *it;
    _refusedSessions.erase(it);
    LOG_TRC("Releasing session [" << session->getId() << "] whose load failed.");
    session->dispose();
    return true;
}

void DocumentBroker::releaseAllRefused()
{
    assertCorrectThread();
    std::vector<std::shared_ptr<ClientSession>> refused;
    // The member is emptied first, so that anything dispose() sets off finds no refused sessions
    // and cannot disturb the loop.
    refused.swap(_refusedSessions);
    for (const std::shared_ptr<ClientSession>& session : refused)
        session->dispose();
}

void DocumentBroker::shutdownClients(const std::string& closeReason)
{
    assertCorrectThread();
    LOG_INF("Terminating " << _sessions.size() << " clients of doc [" << _docKey
                           << "] with reason: " << closeReason);

    // Each removal changes the map: walk a copy, which keeps every session alive for its turn.
    const auto sessions = _sessions;
    for (const auto& entry : sessions)
    {
        const std::shared_ptr<ClientSession>& session = entry.second;
        // The try block is inside the loop: a client that throws is logged and the others still
        // get their shutdown.
        try
        {
            // Such a session has already been disconnected from the kit, so its entry is dropped
            // without another shutdown or save.
            if (session->getState() == State::WAIT_DISCONNECT)
            {
                finalRemoveSession(entry.first, session.get());
                continue;
            }
            session->shutdown(true, closeReason);
            // This takes the normal way out, so the last editable session may still ask for a save
            // here and remain in the map until the answer.
            removeSession(entry.first, session.get());
        }
        catch (const std::exception& exc)
        {
            LOG_WRN("Error while shutting down client [" << session->getName()
                                                         << "]: " << exc.what());
        }
    }
}

void DocumentBroker::removeStaleSession(std::chrono::steady_clock::time_point now)
{
    for (const auto& entry : _sessions)
    {
        if (entry.second->staleWaitDisconnect(now))
        {
            // A copy is needed: entry.first is destroyed with the map entry, while
            // finalRemoveSession still uses the id afterwards for Admin and its trace line.
            const std::string id = entry.first;
            LOG_WRN("Unusual, Kit session " << id << " failed its disconnect handshake, killing");
            finalRemoveSession(id);
            // The removal has invalidated the loop's iterator, so the walk must end here. Further
            // stale sessions wait for the next call, one per call.
            return;
        }
    }
}
