// Saving: the kit is asked to write the document into its jail, and its result is uploaded to
// storage; a final upload that storage keeps refusing leaves a recovery copy.
#include "DocumentBroker.hpp"

#include <algorithm>
#include <thread>

#include <Poco/URI.h>

#include "Admin.hpp"
#include "Anonymizer.hpp"
#include "AutosaveRule.hpp"
#include "BrokerSettings.hpp"
#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "Log.hpp"
#include "Protocol.hpp"
#include "RecoveryCopy.hpp"
#include "SaveOutcome.hpp"
#include "TextUtil.hpp"
#include "TimeUtil.hpp"
#include "UnoSaveArgs.hpp"
#include "Unit.hpp"
#include "UriText.hpp"
#include "WopiStorage.hpp"
#include "ZORVWSD.hpp"

namespace
{
using Clock = std::chrono::steady_clock;
using SaveResult = StorageBase::SaveResult;

// A blank becomes "%20", so "my file.odt" turns into "my%20file.odt" and stays one token in the
// blank-separated messages to the clients.
std::string encoded(const std::string& text)
{
    std::string result;
    Poco::URI::encode(text, "", result);
    return result;
}

/// A storage's URL as the clients get it: parsed and printed again.
std::string normalized(const std::string& url)
{
    // Poco::URI throws on text that it cannot parse. Such a URL is passed on encoded as a whole,
    // and the log gets it with its secret query values hidden.
    try
    {
        return Poco::URI(url).toString();
    }
    catch (const std::exception&)
    {
        LOG_WRN("Storage returned a URL that does not parse: " << Util::hideSecretQueryValues(url));
        return encoded(url);
    }
}

// Rounds towards zero: 1999 microseconds count as 1 ms.
long long millis(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}
} // namespace

void DocumentBroker::setStorageForTest(std::unique_ptr<StorageBase> storage)
{
    _storage = std::move(storage);
}

bool DocumentBroker::isKitAlive() const
{
    return _childProcess && _childProcess->isAlive();
}

// Admin hears only of a change, but storage is told the value on every call, so one that was set
// after the last change still learns it.
void DocumentBroker::setModified(bool value)
{
    assertCorrectThread();
    if (_isModified != value)
    {
        _isModified = value;
        LOG_TRC("Doc [" << _docKey << "] of kit [" << _kitPid << "] modified: " << value);
        Admin::instance().modificationAlert(_docKey, _kitPid, value);
    }
    if (_storage)
        _storage->setUserModified(value);
}

// Only asks the kit to save. True means that the command was handed on; the upload follows when
// the kit's answer reaches saveToStorage.
bool DocumentBroker::sendUnoSave(const std::string& sessionId, bool dontTerminateEdit,
                                 bool dontSaveIfUnmodified, bool isAutosave, bool isExitSave,
                                 const std::string& extendedData)
{
    assertCorrectThread();
    if (!storesDocument())
    {
        LOG_DBG("Conversion [" << _docKey << "] is never saved to storage.");
        return false;
    }
    LOG_INF("Saving doc [" << _docKey << "].");
    // Also catches the empty id that getWriteableSessionId returns when no session is left.
    if (_sessions.find(sessionId) == _sessions.end())
    {
        LOG_ERR("Failed to save doc [" << _docKey << "]: No valid sessions.");
        return false;
    }

    // The result of this save is uploaded even when the jailed file looks unchanged.
    _lastFileState = JailedFileState();

    const std::string args = UnoSaveArgs::object(dontTerminateEdit, dontSaveIfUnmodified);
    // Storage keeps these flags until the upload, so they must be set before the command goes out.
    // saveToStorageInternal reads the autosave flag back to tell a failed timed save from a
    // requested one.
    if (_storage)
    {
        UnitWSD* const unit = UnitWSD::get();
        _storage->setIsAutosave(isAutosave || (unit && unit->isAutosave()));
        _storage->setIsExitSave(isExitSave);
        _storage->setExtendedData(extendedData);
    }

    LOG_TRC(".uno:Save arguments: " << args);
    forwardToChild(sessionId, "uno .uno:Save " + args);
    // reactToRefusedUpload compares this time with the last activity, to see whether anything
    // happened after the request. The flag below stays set until saveToStorageInternal handles an
    // answer.
    _lastSaveRequestTime = Clock::now();
    _saveUnanswered = true;
    return true;
}

bool DocumentBroker::autoSave(bool force, bool dontSaveIfUnmodified)
{
    return autoSave(force, dontSaveIfUnmodified, Clock::now());
}

// Returns true only if a save command went out. removeSession depends on that: on false it
// disconnects the session itself, as no answer will come to do it.
bool DocumentBroker::autoSave(bool force, bool dontSaveIfUnmodified, Clock::time_point now)
{
    assertCorrectThread();
    LOG_TRC("autoSave(): forceful? " << force);
    // Force overrides only the last condition, the missing modification. Without sessions,
    // storage, a loaded document or a live kit, even a forced save has nobody to carry it out.
    if (_finishing || _sessions.empty() || !_storage || !_isLoaded || !isKitAlive() ||
        (!_isModified && !force))
    {
        LOG_TRC("Nothing to autosave [" << _docKey << "].");
        return false;
    }

    LOG_TRC("Checking to autosave [" << _docKey << "].");
    const std::string sessionId = getWriteableSessionId();
    // A forced save skips the idle, interval and back-off checks and is marked as an exit save,
    // not as an autosave.
    if (force)
    {
        LOG_TRC("Sending forced save command for [" << _docKey << "].");
        return sendUnoSave(sessionId, true, dontSaveIfUnmodified, false, true, std::string());
    }

    const auto inactivity = std::chrono::milliseconds(millis(now - _lastActivityTime));
    const auto sinceLastSave = std::chrono::milliseconds(millis(now - _lastSaveTime));
    LOG_TRC("Time since last save of docKey [" << _docKey << "] is " << sinceLastSave.count()
                                               << "ms and most recent activity was "
                                               << inactivity.count() << "ms ago.");
    const auto sinceFailure = std::chrono::milliseconds(millis(now - _lastFailedAutosaveUpload));
    // Failed uploads of timed saves make the next timed save wait, so that a storage in trouble is
    // not asked again at every check. A successful plain upload resets the count.
    if (!AutosaveRule::backoffOver(_failedAutosaveUploads, sinceFailure,
                                   BrokerSettings::idleSaveDuration()))
    {
        LOG_TRC("Timed save of docKey [" << _docKey << "] held back after "
                                         << _failedAutosaveUploads << " failed uploads.");
        return false;
    }
    if (AutosaveRule::timedSaveDue(inactivity, sinceLastSave, BrokerSettings::idleSaveDuration(),
                                   BrokerSettings::autosaveDuration()))
    {
        LOG_TRC("Sending timed save command for [" << _docKey << "].");
        // A timed save always tells the kit to skip an unmodified document and is flagged as an
        // autosave, which lets its failure count towards the back-off.
        return sendUnoSave(sessionId, true, true, true, false, std::string());
    }
    return false;
}

// Uploads what the kit wrote, then does what had to wait for it: disconnecting the session that
// was leaving and stopping the broker if that was the last one.
bool DocumentBroker::saveToStorage(const std::string& sessionId, bool success,
                                   const std::string& result, bool force)
{
    assertCorrectThread();
    // Without force this is the kit's answer to a save; "unmodified" tells nothing new.
    if (!force && result != "unmodified")
        _kitSaveFailed = !success;
    // Must follow the update of _kitSaveFailed above, which takes a false force as the sign of a
    // kit's answer. Once raised here, force also skips the checks for an unchanged document.
    if (!force && (_markToDestroy || _stop) && BrokerSettings::alwaysSaveOnExit())
    {
        LOG_TRC("Enabling forced saving to storage per always_save_on_exit config.");
        if (_storage)
            _storage->forceSave();
        force = true;
    }

    const bool uploaded = saveToStorageInternal(sessionId, success, result, std::string(),
                                                std::string(), false, force);

    // This is the disconnect that removeSession left out when its save was sent. It comes after
    // the upload, which needs the session's authorization and cookies.
    const std::shared_ptr<ClientSession> session = findSession(sessionId, nullptr);
    if (_markToDestroy || (session && session->isCloseFrame()))
        disconnectSessionInternal(sessionId);

    // Tested after the disconnect, which may just have emptied the map. The flag is set before the
    // wake-up, so the polling loop finds it when it runs.
    if (_markToDestroy || _sessions.empty())
    {
        _stop = true;
        _poll->wakeup();
    }
    return uploaded;
}

// Passes success and an empty result, since no kit answer is judged here. An empty path without a
// rename would be treated as a plain save.
bool DocumentBroker::saveAsToStorage(const std::string& sessionId, const std::string& saveAsPath,
                                     const std::string& saveAsFilename, bool isRename)
{
    assertCorrectThread();
    return saveToStorageInternal(sessionId, true, std::string(), saveAsPath, saveAsFilename,
                                 isRename, false);
}

// The common path of plain saves, save-as and renames. True means that the upload succeeded or
// that nothing needed uploading. On false the edits are not in storage under the wanted name, and
// the caller must not count them as stored.
bool DocumentBroker::saveToStorageInternal(const std::string& sessionId, bool success,
                                           const std::string& result,
                                           const std::string& saveAsPath,
                                           const std::string& saveAsFilename, bool isRename,
                                           bool force)
{
    assertCorrectThread();
    // Noted before any early return: a refused or skipped save is an answer too.
    _lastSaveResponseTime = Clock::now();
    _saveUnanswered = false;
    LOG_TRC("Uploading to storage docKey [" << _docKey << "] for session [" << sessionId
                                            << "]. Success: " << success << ", result: " << result
                                            << ", force: " << force);

    // Only a plain save updates the recorded file states and timestamps, counts towards the
    // back-off or can end in a recovery copy. The other two store the document under another name.
    const bool plainSave = saveAsPath.empty() && !isRename;
    if (!storesDocument())
    {
        // Its source is a temporary copy: what a kit saved of it stays in the jail.
        LOG_WRN("Conversion [" << _docKey << "] is never uploaded to storage.");
        return false;
    }
    // The kit reports an unchanged document with success false, so the result text has to separate
    // this harmless case from a real failure.
    const bool kitUnmodified = !success && result == "unmodified";
    // The kit skips a save of an unchanged document, but an earlier upload may have failed:
    // what its jail holds is then still to be stored.
    const bool unstored = kitUnmodified && plainSave && hasUnstoredSave();
    // Example: an upload fails, the user saves again, and the kit answers "unmodified" because it
    // has already written the file. The jailed file still differs from _storedFileState, so
    // unstored is true and the upload is tried again instead of being skipped.
    if (kitUnmodified && !force && !isRename && !unstored)
    {
        LOG_DBG("Save skipped as document [" << _docKey << "] was not modified.");
        _lastSaveTime = Clock::now();
        // Storage holds what the kit last wrote: a closing loop has nothing more to wait for.
        if (_isModified)
            setModified(false);
        broadcastSaveResult(true, "unmodified", std::string());
        _poll->wakeup();
        return true;
    }

    // The session is more than an address for replies: the upload is made with its authorization
    // and cookies, so without it nothing can be stored.
    const std::shared_ptr<ClientSession> session = findSession(sessionId, nullptr);
    if (!session || !_storage)
    {
        LOG_ERR("Session with sessionId ["
                << sessionId << "] not found while storing document docKey [" << _docKey
                << "]. The document will not be uploaded to storage at this time.");
        broadcastSaveResult(false, "Session not found", std::string());
        return false;
    }

    // Forcing skips only the checks for an unchanged document: what the kit failed to write
    // is never uploaded in its place.
    // A forced request after a failed kit save would store the document without the edits
    // the kit could not write.
    if ((!success && !kitUnmodified) || (force && plainSave && _kitSaveFailed))
    {
        LOG_ERR("Cannot store docKey [" << _docKey << "] as .uno:Save has failed in CVK.");
        // The saving session gets the error itself; the broadcast after it tells every view that
        // the save did not succeed.
        session->sendTextFrameAndLogError("error: cmd=storage kind=savefailed");
        broadcastSaveResult(false, "Could not save document in CalveraKit", std::string());
        return false;
    }

    if (force)
        LOG_DBG("Document docKey [" << _docKey << "] will be forcefully uploaded to storage.");

    const std::string uriForLog = targetForLog(*session, saveAsPath);
    // Read before the upload on purpose. If the file changes while it is being sent, the older
    // state is recorded and the next comparison still sees a difference.
    const JailedFileState state = JailedFileState::read(_storage->getRootFilePath());
    // Skips an upload when the file is the one last recorded. A save asked for through sendUnoSave
    // gets past this, as that method has cleared _lastFileState.
    if (plainSave && !force && !unstored && state.sameAs(_lastFileState))
    {
        const auto ago = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now() - _lastFileState.modified);
        LOG_DBG("Skipping unnecessary saving to URI ["
                << uriForLog << "] with docKey [" << _docKey << "]. File last modified "
                << ago.count() << " seconds ago, timestamp unchanged.");
        _poll->wakeup();
        broadcastSaveResult(true, "unmodified", std::string());
        return true;
    }

    LOG_DBG("Persisting [" << _docKey << "] after saving to URI [" << uriForLog << "].");
    // When the broker is ending, no later save can make up for a failure. The upload is therefore
    // repeated, and a recovery copy is made if it still fails.
    const bool finalSave = plainSave && isEnding();
    const SaveResult saved = finalSave
                                 ? uploadFinal(*session)
                                 : uploadOnce(*session, saveAsPath, saveAsFilename, isRename);

    const SaveResult::Result code = saved.getResult();
    // A conflict counts as success for this flag alone. The code is still not OK, so it is handled
    // as a refused upload below.
    _lastStorageSaveSuccessful = code == SaveResult::OK || code == SaveResult::DOCUMENTCONFLICT;
    // Only timed saves count here. A failed save that a user asked for does not delay the next
    // timed one.
    if (code != SaveResult::OK && plainSave && !finalSave && _storage->isAutosave())
    {
        ++_failedAutosaveUploads;
        _lastFailedAutosaveUpload = Clock::now();
        LOG_WRN("Upload of a timed save of docKey ["
                << _docKey << "] failed; the next timed save waits "
                << AutosaveRule::uploadBackoff(_failedAutosaveUploads,
                                               BrokerSettings::idleSaveDuration())
                       .count()
                << " ms.");
    }
    if (code != SaveResult::OK)
    {
        reactToRefusedUpload(saved, *session, isRename, uriForLog);
        if (finalSave)
        {
            // No later save takes this one's place: the edits leave with the recovery copy.
            keepRecoveryCopy();
            _stop = true;
            _poll->wakeup();
        }
        // Neither recorded file state was touched, so hasUnstoredSave goes on reporting the jailed
        // file, unless a recovery copy has just been made of it.
        return false;
    }

    if (plainSave)
    {
        // Records the state read before the upload, not a fresh one, for the reason given where it
        // is read.
        recordStoredFile(state);
        // The kit's document is what it last wrote, and storage now holds that.
        if (kitUnmodified)
            setModified(false);
        LOG_DBG("Saved docKey [" << _docKey << "] to URI [" << uriForLog
                                 << "] and updated timestamps.  Document modified timestamp: "
                                 << Util::getIso8601FracformatTime(_documentLastModifiedTime));
        _poll->wakeup();
    }
    else
        announceNewName(saved, *session, isRename);

    sendLastModificationTime(session);
    return true;
}

std::string DocumentBroker::targetForLog(const ClientSession& session,
                                         const std::string& saveAsPath) const
{
    const std::string uri = saveAsPath.empty() ? session.getPublicUri().toString() : saveAsPath;
    if (ZORVWSD::AnonymizeUserData)
    {
        const std::string newName = Util::getFilenameFromURL(uri);
        const std::string fileId = Util::getFilenameFromURL(_docKey);
        // The mapping has to be registered before the name is anonymized, so that the log can show
        // the file id in its place.
        Util::mapAnonymized(newName, fileId);
        LOG_DBG("New filename [" << FileUtil::anonymizeUrl(newName)
                                 << "] will be known by its fileId [" << fileId << "]");
    }
    // The access token travels in the query.
    return FileUtil::anonymizeUrl(UriText::withoutQuery(uri));
}

// A rename concerns every view: all get the new name first and then the close message that makes
// them reload. A save-as is reported only to the session that asked for it.
void DocumentBroker::announceNewName(const SaveResult& saved, ClientSession& session,
                                     bool isRename)
{
    const std::string url = normalized(saved.getSaveAsUrl());
    if (isRename)
    {
        broadcastMessage("renamefile: filename=" + encoded(saved.getSaveAsName()) + " url=" + url);
        broadcastMessage("close: reloadafterrename");
        return;
    }
    // The client gets the whole URL, while the log line below drops the query, where an access
    // token may travel.
    session.sendTextFrame("saveas: url=" + url + " filename=" + encoded(saved.getSaveAsName()) +
                          " xfilename=" + FileUtil::anonymizeUrl(saved.getSaveAsName()));
    LOG_DBG("Saved As docKey [" << _docKey << "] to URI ["
                                << FileUtil::anonymizeUrl(UriText::withoutQuery(url))
                                << "] with name [" << FileUtil::anonymizeUrl(saved.getSaveAsName())
                                << "] successfully.");
}

// Turns any exception into SAVEFAILED, so that callers have a single kind of failure to handle and
// nothing thrown by storage reaches the broker's loop from here.
SaveResult DocumentBroker::uploadOnce(const ClientSession& session, const std::string& saveAsPath,
                                      const std::string& saveAsFilename, bool isRename)
{
    try
    {
        SaveResult result = _storage->saveLocalFileToStorage(
            session.getAuthorization(), session.getCookies(), _lockCtx, saveAsPath,
            saveAsFilename, isRename);
        // Only this kind of storage measures its uploads. The duration is multiplied by 1000 to
        // give whole milliseconds: 1.25 becomes 1250.
        const auto* wopiStorage = dynamic_cast<const WopiStorage*>(_storage.get());
        if (wopiStorage && result.getResult() == SaveResult::OK)
            Admin::instance().setDocWopiUploadDuration(
                _docKey, std::chrono::milliseconds(
                             static_cast<long long>(wopiStorage->getWopiUploadDuration() * 1000)));
        return result;
    }
    catch (const std::exception& exc)
    {
        // The text of the exception may quote the request's URL, so its secret query values are
        // hidden first.
        LOG_ERR("Uploading docKey [" << _docKey
                                     << "] failed: " << Util::hideSecretQueryValues(exc.what()));
    }
    catch (...)
    {
        LOG_ERR("Uploading docKey [" << _docKey << "] failed with an unknown exception.");
    }
    return SaveResult(SaveResult::SAVEFAILED);
}

// Tries again after any result but OK, a conflict included, and returns the outcome of the last
// attempt. The pauses block the broker's thread, which is why only uploads at the end of the
// document come here.
SaveResult DocumentBroker::uploadFinal(const ClientSession& session)
{
    SaveResult result(SaveResult::SAVEFAILED);
    for (int attempt = 1; attempt <= MaxFinalUploadAttempts; ++attempt)
    {
        result = uploadOnce(session, std::string(), std::string(), false);
        if (result.getResult() == SaveResult::OK)
            break;
        LOG_WRN("Upload " << attempt << " of " << MaxFinalUploadAttempts << " of docKey ["
                          << _docKey << "] failed.");
        // There is no pause after the last attempt: three attempts would sleep twice.
        if (attempt < MaxFinalUploadAttempts)
            std::this_thread::sleep_for(BrokerSettings::uploadRetryPause());
    }
    return result;
}

void DocumentBroker::reactToRefusedUpload(const SaveResult& result, ClientSession& session,
                                          bool isRename, const std::string& uriForLog)
{
    // Stays set until recordStoredFile notes a successful upload.
    if (result.getResult() == SaveResult::DOCUMENTCONFLICT)
        _documentChangedInStorage = true;

    SaveOutcome::Context context;
    context.docKey = _docKey;
    context.uriForLog = uriForLog;
    context.isRename = isRename;
    // The flag alone is not enough, as input after the save request may not have set it yet. With
    // a request at second 5, activity at second 3 still counts as unmodified, activity at second 7
    // does not.
    context.unmodified = !_isModified && _lastActivityTime <= _lastSaveRequestTime;
    context.message = result.getMessage();
    const SaveOutcome::Reaction reaction = SaveOutcome::forResult(result.getResult(), context);

    if (!reaction.logLine.empty())
    {
        if (reaction.logAsWarning)
            LOG_WRN(reaction.logLine);
        else
            LOG_ERR(reaction.logLine);
    }

    const auto send = [&reaction](ClientSession& to)
    {
        if (reaction.logged)
            to.sendTextFrameAndLogError(reaction.clientMessage);
        else
            to.sendTextFrame(reaction.clientMessage);
    };
    // Any other recipients value sends no message here; the save result below is decided
    // separately.
    if (reaction.recipients == SaveOutcome::Recipients::SavingSession)
        send(session);
    else if (reaction.recipients == SaveOutcome::Recipients::AllSessions)
    {
        for (const auto& entry : _sessions)
            send(*entry.second);
    }

    // The storage's own error text is passed on only if the reaction asks for it; otherwise the
    // clients get an empty errorMsg.
    if (reaction.hasSaveResult)
        broadcastSaveResult(false, reaction.resultText,
                            reaction.errorFromStorage ? result.getErrorMsg() : std::string());
}

void DocumentBroker::broadcastSaveResult(bool success, const std::string& result,
                                         const std::string& errorMsg)
{
    assertCorrectThread();
    std::string error = errorMsg.empty() ? std::string() : ZORVProtocol::getAbbreviatedMessage(errorMsg);
    // Double quotes become single ones, so that say "no" reads say 'no' and needs no escaping
    // inside the JSON string.
    std::replace(error.begin(), error.end(), '"', '\'');
    // What is left to escape (backslashes, control characters) would break the JSON.
    broadcastMessage(std::string("commandresult: { \"command\": \"save\", \"success\": ") +
                     (success ? "true" : "false") + ", \"result\": \"" +
                     JsonUtil::escapeString(result) + "\", \"errorMsg\": \"" +
                     JsonUtil::escapeString(error) + "\"}");
}

// A freshly loaded file counts as stored, so hasUnstoredSave stays false until the kit writes
// another one. _storedFileState tells what storage holds, while _lastFileState only decides
// whether an upload may be skipped and can be blanked to force one.
void DocumentBroker::recordLoadedFile(bool fromTemplate)
{
    const JailedFileState state = JailedFileState::read(_storage->getRootFilePath());
    _storedFileState = state;
    // A template's document is stored by its first save, whatever its timestamp.
    _lastFileState = fromTemplate ? JailedFileState() : state;
}

// To be called only after a successful upload, with the file state read before it. It also ends
// the back-off of timed saves and clears a noted conflict.
void DocumentBroker::recordStoredFile(const JailedFileState& state)
{
    _lastFileState = state;
    _storedFileState = state;
    _lastSaveTime = Clock::now();
    _failedAutosaveUploads = 0;
    _documentLastModifiedTime = _storage->getFileInfo().getModifiedTime();
    _documentChangedInStorage = false;
}

bool DocumentBroker::hasUnstoredSave() const
{
    // Before storage has loaded the document there is no jailed file to compare.
    if (!_storage || !_storage->isLoaded())
        return false;
    const JailedFileState state = JailedFileState::read(_storage->getRootFilePath());
    // A file that is already in a recovery copy no longer counts, so the end of the broker does
    // not upload or copy it a second time. A file that cannot be read does not count either.
    return state.isKnown() && !state.sameAs(_storedFileState) && !state.sameAs(_recoveredFileState);
}

void DocumentBroker::keepRecoveryCopy()
{
    const std::string& jailed = _storage->getRootFilePath();
    // Read before copying, so that a later write by the kit is not mistaken for the file that was
    // copied.
    const JailedFileState state = JailedFileState::read(jailed);
    const std::string copy = RecoveryCopy::save(jailed, BrokerSettings::recoveryPath(), _docKey,
                                                std::chrono::system_clock::now());
    if (!copy.empty())
    {
        LOG_ERR("Saved a recovery copy of [" << FileUtil::anonymizeUrl(_docKey) << "] to ["
                                             << copy << "].");
        // Set only when the copy exists; after a failed attempt the file still counts as unstored.
        _recoveredFileState = state;
    }
    else
        LOG_ERR("No recovery copy of [" << FileUtil::anonymizeUrl(_docKey)
                                        << "] could be made: its last save is only in its jail.");
    // Sent whether or not the copy was made, because in both cases storage lacks the last save.
    broadcastMessage("error: cmd=storage kind=savefailed");
}

// The last chance for a save that reached the jail but not storage: it is uploaded with retries,
// or else kept as a recovery copy.
void DocumentBroker::uploadUnstoredSave()
{
    assertCorrectThread();
    if (_childType != ChildType::Interactive || !hasUnstoredSave())
        return;

    LOG_WRN("Doc [" << _docKey << "] ends with a save in its jail that storage has not got.");
    const JailedFileState state = JailedFileState::read(_storage->getRootFilePath());
    // Without sessions the id is empty and nothing is found. There is then no authorization to
    // upload with, so the result stays SAVEFAILED and the recovery copy is made.
    const std::shared_ptr<ClientSession> session = findSession(getWriteableSessionId(), nullptr);
    SaveResult result(SaveResult::SAVEFAILED);
    if (session)
    {
        // Storage may still carry the flags of an earlier timed save, so both are set anew for
        // this upload.
        _storage->setIsAutosave(false);
        _storage->setIsExitSave(true);
        result = uploadFinal(*session);
    }

    _lastStorageSaveSuccessful = result.getResult() == SaveResult::OK;
    if (result.getResult() == SaveResult::OK)
    {
        recordStoredFile(state);
        LOG_INF("Uploaded the last save of doc [" << _docKey << "] as it ends.");
    }
    else
        keepRecoveryCopy();
}
