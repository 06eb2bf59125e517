// The storage lock while the document is open: taken again on request, renewed on the lock
// context's schedule, and given up (editors made read-only) when storage keeps refusing it.
#include "DocumentBroker.hpp"

#include "Anonymizer.hpp"
#include "ClientSession.hpp"
#include "Log.hpp"

bool DocumentBroker::attemptLock(const ClientSession& session, std::string& failReason)
{
    if (!_storage)
    {
        failReason = "No document in storage";
        return false;
    }
    if (lockWith(session))
        return true;
    failReason = _lockCtx.lockFailureReason();
    return false;
}

bool DocumentBroker::lockWith(const ClientSession& session)
{
    try
    {
        return _storage->updateLockState(session.getAuthorization(), session.getCookies(), _lockCtx,
                                         true);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Lock request for docKey [" << _docKey
                                            << "] failed: " << Util::hideSecretQueryValues(exc.what()));
    }
    catch (...)
    {
        LOG_ERR("Lock request for docKey [" << _docKey << "] failed with an unknown exception.");
    }
    return false;
}

void DocumentBroker::refreshLock()
{
    assertCorrectThread();
    const std::string sessionId = getWriteableSessionId();
    LOG_TRC("Refreshing lock of docKey [" << _docKey << "] with session [" << sessionId << "].");
    const std::shared_ptr<ClientSession> session = findSession(sessionId, nullptr);
    if (!session || !_storage)
    {
        LOG_ERR("No write-able session to refresh lock with");
        return;
    }

    if (lockWith(*session))
        return;
    LOG_ERR("Failed to refresh lock");

    // A refusal may be the host's passing trouble: one more request before the lock is given up.
    if (lockWith(*session))
    {
        LOG_INF("Lock of docKey [" << _docKey << "] taken again after a refused refresh.");
        return;
    }

    LOG_ERR("Lock of docKey [" << _docKey << "] is lost: its editors become read-only.");
    // Not held any more: the loop stops renewing it, and "attemptlock" takes it again.
    _lockCtx.setLocked(false, std::chrono::steady_clock::now());
    makeEditorsReadOnly(_lockCtx.lockFailureReason());
}

void DocumentBroker::makeEditorsReadOnly(const std::string& reason)
{
    for (const auto& entry : _sessions)
    {
        if (!entry.second->isReadOnly())
            entry.second->setLockFailed(reason);
    }
}
