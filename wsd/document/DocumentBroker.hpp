// The document broker: one per open document, with its own poll thread that owns the document's
// client sessions, its kit, its storage and every socket of the document.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <Poco/URI.h>

#include "JailedFileState.hpp"
#include "KitErrorLimit.hpp"
#include "KitOwner.hpp"
#include "LockContext.hpp"
#include "SocketPoll.hpp"
#include "StateReport.hpp"
#include "Storage.hpp"
#include "TrafficDelta.hpp"

class ChildProcess;
class ClientSession;
class Message;
class ProtocolHandlerInterface;
class RequestDetails;
class StreamSocket;
class TileCache;
class TileCombined;
class TileDesc;
class WopiFileInfo;

// Thread: the document's broker thread; other threads post with addCallback. Shared with other
// threads: _closeReason guarded by _reasonMutex; _downloadLinks by _downloadLinksMutex; the
// thread's start and joins by _threadMutex; the flags, _kitPid, _threadStarted and the tile
// counters are atomic; _mutex (the broker mutex) guards the tile operations and the state dump.
// Everything else is the broker thread's.
// Its owner stops it and joins it (stop, joinThread) before the last reference goes, on a thread
// other than the broker's: the thread runs the subclass's overrides, which destruction ends.
class DocumentBroker : public KitOwner, public std::enable_shared_from_this<DocumentBroker>
{
public:
    enum class ChildType
    {
        Interactive = 0,
        Batch = 1
    };

    enum class ClipboardRequest
    {
        Set = 0,
        Get = 1,
        GetHtmlOnly = 2
    };

    /// How long a new broker looks for a spare kit unless "per_document.limit_kit_wait_secs"
    /// says otherwise, and how often.
    static constexpr std::chrono::milliseconds KitWaitLimit{ 25000 };
    static constexpr std::chrono::milliseconds KitRetryInterval{ 50 };
    /// How long a document ending for shutdown or a close waits for a save its kit has not
    /// answered (the kit may be busy): within the server's wait for its documents at shutdown.
    static constexpr std::chrono::milliseconds EndingSaveWait{ 25000 };
    /// Activity reaches the admin console at most this often; its model keeps one per 10 s.
    static constexpr std::chrono::milliseconds AdminActivityInterval{ 5000 };

    /// Numbers the brokers of the process; each takes the next value as its document id.
    static std::atomic<std::uint64_t> DocBrokerId;

    // Thread: the broker thread, which it runs.
    class DocumentBrokerPoll final : public TerminatingPoll
    {
    public:
        DocumentBrokerPoll(const std::string& threadName, DocumentBroker& docBroker)
            : TerminatingPoll(threadName)
            , _docBroker(docBroker)
        {
        }

        void pollingThread() override;

    private:
        DocumentBroker& _docBroker;
    };

    DocumentBroker(ChildType type, const std::string& uri, const Poco::URI& uriPublic,
                   const std::string& docKey, unsigned mobileAppDocId = 0);
    ~DocumentBroker() override;

    DocumentBroker(const DocumentBroker&) = delete;
    DocumentBroker& operator=(const DocumentBroker&) = delete;

    /// The public URI of a request's document URI: decoded once, the access token decoded once
    /// more; throws std::runtime_error "Invalid URI." when it has no path.
    static Poco::URI sanitizeURI(const std::string& uri);
    /// The registry key of a public URI: scheme, normalised host and port, and encoded path.
    static std::string getDocKey(const Poco::URI& uri);

    const std::string& getDocKey() const { return _docKey; }
    const std::string& getDocId() const { return _docId; }
    const Poco::URI& getPublicUri() const { return _uriPublic; }
    const std::string& getSourceUri() const { return _uriOrig; }
    ChildType getChildType() const { return _childType; }
    /// Conversions (batch kits) never save to storage, autosave or keep a recovery copy.
    bool storesDocument() const { return _childType != ChildType::Batch; }
    /// Broker thread.
    const std::string& getJailId() const { return _jailId; }
    /// The document's jail on the server's file system.
    std::string getJailRoot() const;
    const std::string& getFilename() const { return _filename; }

    /// Starts the broker's poll thread; false when it cannot be started. Twice does nothing.
    bool startThread();
    bool isThreadStarted() const { return _threadStarted; }
    /// Not on the broker thread: ends the thread (its poll is stopped) and waits for it, then
    /// drops the tasks it will never run.
    void joinThread();

    /// Any thread: records the reason, sets the stop flag and wakes the poll.
    void stop(const std::string& reason) override;
    bool isStopped() const { return _stop; }
    std::string getCloseReason() const;

    /// Any thread.
    bool isAlive() const;
    bool isMarkedToDestroy() const { return _markToDestroy; }
    /// Any thread, on the thread that made the broker: a broker that never started and never
    /// got a session is given up (stopped and marked), so housekeeping removes it.
    void abandonUnused(const std::string& reason);

    void assertCorrectThread() const override;
    /// True on the broker's own running thread.
    bool isBrokerThread() const { return _poll->isPollThread(); }

    std::mutex& getMutex() override { return _mutex; }

    /// Any thread; runs on the broker thread.
    void addCallback(SocketPoll::CallbackFn fn);

    /// Any thread: the socket joins the broker's poll.
    void addSocketToPoll(const std::shared_ptr<StreamSocket>& socket) override;

    /// Broker thread only.
    const std::shared_ptr<ChildProcess>& getChildProcess() const
    {
        assertCorrectThread();
        return _childProcess;
    }
    /// The kit's pid, 0 when none; safe from any thread.
    int getKitPid() const { return _kitPid; }

    /// Called before the registry forgets a dead broker.
    virtual void dispose() {}

    // Sessions.

    /// The thread that owns the connection: sends "statusindicator: ready" and makes the
    /// session; null (after a warning) when that fails.
    std::shared_ptr<ClientSession>
    createNewClientSession(const std::shared_ptr<ProtocolHandlerInterface>& ws,
                           const std::string& id, const Poco::URI& uriPublic, bool isReadOnly,
                           const RequestDetails& requestDetails);
    /// Broker thread: a request of the proxy transport; throws BadRequestException for an
    /// "open" from another host or an access id of no proxy session.
    void handleProxyRequest(const std::string& id, const Poco::URI& uriPublic, bool isReadOnly,
                            const RequestDetails& requestDetails,
                            const std::shared_ptr<StreamSocket>& socket);
    /// Broker thread: loads the document for the session and admits it; returns the count of
    /// sessions. Throws on failure, after marking a broker left without sessions to destroy.
    std::size_t addSession(const std::shared_ptr<ClientSession>& session);
    /// Broker thread: starts removing a session; returns the sessions left. The form with the
    /// session removes only that session: another one admitted under the same id stays.
    std::size_t removeSession(const std::string& id);
    std::size_t removeSession(const std::shared_ptr<ClientSession>& session);
    /// Broker thread: tells the kit the view goes; removes at once when no answer will come.
    void disconnectSessionInternal(const std::string& id);
    /// Broker thread: drops the session for good; the form with the session as above.
    void finalRemoveSession(const std::string& id);
    void finalRemoveSession(const std::shared_ptr<ClientSession>& session);
    /// Broker thread: closes every client as going away with the reason and removes it.
    void shutdownClients(const std::string& closeReason);
    /// Broker thread: the first owner, else the last live writable session, else the first.
    std::string getWriteableSessionId() const;
    /// Broker thread: another live, writable session than the given one exists.
    bool haveAnotherEditableSession(const std::string& id) const;
    /// Any thread, for tests: a copy of the sessions in id order.
    std::vector<std::shared_ptr<ClientSession>> getSessionsTestOnlyUnsafe();
    /// Broker thread.
    std::size_t getSessionCount() const { return _sessions.size(); }
    /// Tests, on a broker whose thread never runs: the session map itself.
    std::map<std::string, std::shared_ptr<ClientSession>>& getSessionsForTest() { return _sessions; }
    /// Tests: the outcome of the last upload, as a failed or successful one leaves it.
    void setLastStorageSaveSuccessfulForTest(bool value) { _lastStorageSaveSuccessful = value; }
    /// Tests: the limit of the kit's alerts, to give it a clock.
    KitErrorLimit& getKitErrorLimitForTest() { return _kitErrorLimit; }

    // Relay.

    /// Broker thread: one complete message from the kit.
    void handleInput(const std::vector<char>& message) override;
    /// Broker thread: the same, with the outcome: false when the message was refused.
    bool handleKitMessage(const std::vector<char>& message);
    /// Broker thread: sends a session's command to the kit; false for an unknown session.
    bool forwardToChild(const std::string& viewId, const std::string& message);
    /// Broker thread: hands a kit message to one session, or to all ("client-all").
    bool forwardToClient(const std::shared_ptr<Message>& payload);
    /// Broker thread: queues the text on every session.
    void broadcastMessage(const std::string& message);
    /// Broker thread: queues this one message on every session (all share it).
    void broadcastMessage(const std::shared_ptr<Message>& message);
    /// Broker thread: the same for a broadcast that may wait a while (broadcastHoldTime), so
    /// that the broadcasts of many joins reach each view in one write.
    void broadcastHeldMessage(const std::shared_ptr<Message>& message);
    /// Broker thread: the held broadcasts go out in the next turn.
    void releaseHeldBroadcasts();
    /// How long a broadcast may wait among this many views: a release writes to every view, so
    /// the wait grows with them and the writes a second for broadcasts do not.
    static std::chrono::microseconds broadcastHoldTime(std::size_t views);
    /// Broker thread: queues the message for every session not leaving.
    void alertAllUsers(const std::string& message);
    void alertAllUsers(const std::string& cmd, const std::string& kind);
    /// Any thread: the URL registered for a download id, empty when none.
    std::string getDownloadURL(const std::string& downloadId);
    void unregisterDownloadId(const std::string& downloadId);

    // Document state.

    /// Broker thread: the kit reported the document loaded.
    virtual void setLoaded();
    bool isLoaded() const { return _isLoaded; }
    /// Broker thread.
    void setModified(bool value);
    bool isModified() const { return _isModified; }
    void updateLastActivityTime();
    bool isDocumentChangedInStorage() const { return _documentChangedInStorage; }
    bool isLastStorageSaveSuccessful() const { return _lastStorageSaveSuccessful; }
    bool isInitialSettingSet(const std::string& name) const;
    void setInitialSetting(const std::string& name);
    /// Broker thread: the last cursor rectangle the kit reported.
    void setCursor(int x, int y, int width, int height);

    /// Broker thread: the document ends on the broker's own schedule.
    void closeDocument(const std::string& reason);
    bool isCloseRequested() const { return _closeRequested; }
    /// Broker thread: the kit's connection ended while clients are attached.
    void childSocketTerminated();
    /// Broker thread, once at the end: closes the clients and asks the kit to exit.
    void terminateChild(const std::string& closeReason);

    // Saving and locking.

    /// Broker thread; true when a save was sent to the kit.
    bool autoSave(bool force, bool dontSaveIfUnmodified);
    /// Broker thread: asks the kit to write the document into its jailed copy; false for a
    /// session id the broker does not hold.
    bool sendUnoSave(const std::string& sessionId, bool dontTerminateEdit = true,
                     bool dontSaveIfUnmodified = true, bool isAutosave = false,
                     bool isExitSave = false, const std::string& extendedData = std::string());
    /// Broker thread: the kit's save outcome; uploads the jailed file. True when it was
    /// uploaded or there was nothing to upload.
    bool saveToStorage(const std::string& sessionId, bool success,
                       const std::string& result = std::string(), bool force = false);
    bool saveAsToStorage(const std::string& sessionId, const std::string& saveAsPath,
                         const std::string& saveAsFilename, bool isRename);
    /// Broker thread: "commandresult:" of a save to every session.
    void broadcastSaveResult(bool success, const std::string& result, const std::string& errorMsg);
    /// Broker thread: takes the storage lock with the session's credentials; on refusal the
    /// storage's reason is in failReason.
    bool attemptLock(const ClientSession& session, std::string& failReason);
    /// Broker thread: renews the storage lock through a writable session; when storage refuses
    /// it twice, the editors become read-only ("lockfailed:").
    void refreshLock();

    /// Uploads of one final save before the document keeps a recovery copy instead.
    static constexpr int MaxFinalUploadAttempts = 3;

    /// Tests, on a broker whose thread never runs: the document's storage.
    void setStorageForTest(std::unique_ptr<StorageBase> storage);
    StorageBase* getStorageForTest() const { return _storage.get(); }

    // Tiles (DocumentBrokerTiles.cpp).

    std::uint64_t nextTileVersion() { return ++_tileVersion; }
    int getRenderedTileCount() const { return _debugRenderedTileCount; }
    /// Broker thread: stamps the tile, answers from the cache or asks the kit.
    void handleTileRequest(TileDesc& tile, const std::shared_ptr<ClientSession>& session);
    /// Broker thread: stamps every tile, asks the kit for the uncached ones in one request and
    /// merges the batch into the session's queue.
    void handleTileCombinedRequest(TileCombined& tileCombined,
                                   const std::shared_ptr<ClientSession>& session);
    /// Broker thread: feeds the session from its queue within its limit of tiles on fly and
    /// its budget of pixels pending at the kit.
    void sendRequestedTiles(const std::shared_ptr<ClientSession>& session);
    /// Broker thread: the session's queue, tiles on fly and budget go; the kit is told to drop
    /// the renderings nobody else waits for.
    void cancelTileRequests(const std::shared_ptr<ClientSession>& session);
    /// Broker thread: a kit's "tile:" or "tilecombine:" reply; a malformed one is dropped.
    void handleTileResponse(const std::vector<char>& payload);
    void handleTileCombinedResponse(const std::vector<char>& payload);
    /// The session's limit of tiles on fly plus renderings it waits for.
    static float tilesOnFlyLimit(int left, int top, int right, int bottom, int tileWidthTwips,
                                 int tileHeightTwips);
    /// Null until the first load; broker thread.
    TileCache* getTileCache() const { return _tileCache.get(); }
    /// Broker thread: a fresh cache for the loaded document, replacing an earlier one.
    void makeTileCache(std::chrono::system_clock::time_point modifiedTime);
    /// Broker thread: the cache's high-water mark from the number of sessions.
    void updateTileCacheSize();
    /// A tile request, a batch or a cancel to the kit, as a text frame; tests record it.
    virtual void sendTileTextToKit(const std::string& text);

    // Clipboard (DocumentBrokerClipboard.cpp).

    /// Broker thread: the session whose clipboard key is the tag serves the request; else the
    /// saved clipboards answer, or a 400.
    void handleClipboardRequest(ClipboardRequest type, const std::shared_ptr<StreamSocket>& socket,
                                const std::string& viewId, const std::string& tag,
                                const std::shared_ptr<std::string>& data);
    /// Any thread: answers 200 with the saved clipboard of the tag and shuts the socket down;
    /// false when there is none, after a 400 when sendError.
    static bool lookupSendClipboardTag(const std::shared_ptr<StreamSocket>& socket,
                                       const std::string& tag, bool sendError = false);

    // Diagnostics.

    /// Broker thread: sums the sessions' traffic.
    void getIOStats(std::uint64_t& sent, std::uint64_t& recv);
    std::size_t getMemorySize() const;
    /// Broker thread, or once the thread has ended; StateReport for the others (askState).
    virtual void dumpState(std::ostream& os);
    /// Any thread: the broker writes its state on its own thread.
    StateReport::Part askState();
    /// How many alerts the broker queued; any thread.
    std::size_t getAlertCount() const { return _alertCount; }

protected:
    /// The broker thread: holds the broker while it serves, then hands the hold to housekeeping.
    virtual void pollThread();
    /// Take a kit, serve until stopped, let the kit go.
    virtual void serveDocument();
    /// Serves until stopped (the broker or its poll) or asked to close.
    void runPollLoop();
    /// Flushes the sockets, closes the kit and asks for housekeeping.
    void finishThread();

    /// Broker thread, once the kit is bound: the load deadline and the loop's timers from now.
    void startTimers(std::chrono::steady_clock::time_point now);
    /// Broker thread: one turn's checks after the poll, at now.
    void checkTurn(std::chrono::steady_clock::time_point now);
    /// A save is asked of the kit and not answered. An ending document waits for it up to
    /// EndingSaveWait, then stops and logs what it gave up; true when the turn ends here.
    bool awaitSaveReply(std::chrono::steady_clock::time_point now, bool ending);
    /// autoSave with the time of the decision.
    bool autoSave(bool force, bool dontSaveIfUnmodified, std::chrono::steady_clock::time_point now);
    /// The kit runs and can be told to save.
    virtual bool isKitAlive() const;
    /// Broker thread, as the thread ends: a save of the kit that storage never got (its result
    /// never came, or its upload failed) is uploaded, else kept as a recovery copy.
    void uploadUnstoredSave();

    /// Broker thread: the life limit passed; the clients are told before the kit goes.
    virtual void lifeLimitReached();

    /// The longest a conversion's thread may run; 0: no limit.
    std::int64_t _limitLifeSeconds;

private:
    /// Under the broker mutex: the kit's tiles free the sessions' budgets; the sessions that
    /// have tiles waiting for that.
    std::vector<std::shared_ptr<ClientSession>>
    releaseRenderBudgets(const std::vector<TileDesc>& tiles);
    /// Without the mutex: feeds each session from its queue.
    void sendReleasedTiles(const std::vector<std::shared_ptr<ClientSession>>& sessions);
    std::size_t addSessionInternal(const std::shared_ptr<ClientSession>& session);
    void openProxySession(const std::string& id, const Poco::URI& uriPublic, bool isReadOnly,
                          const RequestDetails& requestDetails,
                          const std::shared_ptr<StreamSocket>& socket);
    /// The session under the id; with which, only when it is that session.
    std::shared_ptr<ClientSession> findSession(const std::string& id,
                                               const ClientSession* which) const;
    std::size_t removeSession(const std::string& id, const ClientSession* which);
    void disconnectSessionInternal(const std::string& id, const ClientSession* which);
    void finalRemoveSession(const std::string& id, const ClientSession* which);
    /// Drops a session whose load failed; false when it is not one of them.
    bool releaseRefused(const ClientSession* which);
    /// Drops every session whose load failed, at the end of the broker.
    void releaseAllRefused();
    bool load(const std::shared_ptr<ClientSession>& session, const std::string& jailId);
    /// The first download: the document into the jail, the lock, the pre-filter, the jailed
    /// URI; false when the pre-filter failed (a lock taken here is given back).
    bool loadIntoJail(const std::shared_ptr<ClientSession>& session,
                      const std::string& templateSource);
    /// The host's file information for the session: permissions, watermark, "wopi: ".
    void applyWopiFileInfo(ClientSession& session, std::unique_ptr<WopiFileInfo> info,
                           std::string& userId, std::string& username,
                           std::string& userExtraInfo, std::string& templateSource,
                           double& fileInfoSeconds);
    /// A later load: the conflict message when storage has another modification time.
    void checkChangedInStorage(const std::shared_ptr<ClientSession>& session,
                               Util::StorageTime storageTime);
    /// "lastmodtime: " to the session and the broker's sessions; nothing for the epoch.
    void sendLastModificationTime(const std::shared_ptr<ClientSession>& session);
    bool takeKit();
    /// No kit came: the admissions posted meanwhile run and are refused, and their answers
    /// leave before the sockets go.
    void refuseWaitingClients();
    void bindKit();
    void setupPriorities();
    void reportTraffic();
    bool isPossiblyModified() const;
    bool isIdle(std::chrono::steady_clock::time_point now) const;
    /// The document is on its way out: no later save will come to take a failed upload's place.
    bool isEnding() const;

    // Saving (DocumentBrokerSave.cpp).
    bool saveToStorageInternal(const std::string& sessionId, bool success,
                               const std::string& result, const std::string& saveAsPath,
                               const std::string& saveAsFilename, bool isRename, bool force);
    /// The upload's target as log lines may show it (no query, file name anonymised).
    std::string targetForLog(const ClientSession& session, const std::string& saveAsPath) const;
    /// "renamefile:" and its close to every session, or "saveas:" to the saving one.
    void announceNewName(const StorageBase::SaveResult& saved, ClientSession& session,
                         bool isRename);
    /// One upload; an exception of the storage is a failed upload.
    StorageBase::SaveResult uploadOnce(const ClientSession& session, const std::string& saveAsPath,
                                       const std::string& saveAsFilename, bool isRename);
    /// Up to MaxFinalUploadAttempts uploads of the jailed file, a pause between two.
    StorageBase::SaveResult uploadFinal(const ClientSession& session);
    /// The clients' messages and the log line of a refused upload.
    void reactToRefusedUpload(const StorageBase::SaveResult& result, ClientSession& session,
                              bool isRename, const std::string& uriForLog);
    /// The times after a plain upload of the jailed file in the given state.
    void recordStoredFile(const JailedFileState& state);
    /// The jailed file holds a save that storage has not got (nor a recovery copy).
    bool hasUnstoredSave() const;
    /// Copies the jailed file to the recovery directory and tells every client the save failed.
    void keepRecoveryCopy();
    /// The load: the jailed file is what storage holds; a template's is still to be uploaded.
    void recordLoadedFile(bool fromTemplate);

    // Locking (DocumentBrokerLock.cpp).
    /// One lock request; an exception of the storage is a refusal.
    bool lockWith(const ClientSession& session);
    /// Every editor becomes read-only and is told why.
    void makeEditorsReadOnly(const std::string& reason);
    void removeStaleSession(std::chrono::steady_clock::time_point now);
    void rotateClipboardKeys();
    void flushSockets();

    const std::string _uriOrig;
    const ChildType _childType;
    const Poco::URI _uriPublic;
    const std::string _docKey;
    const std::string _docId;
    const unsigned _mobileAppDocId;
    std::shared_ptr<ChildProcess> _childProcess;
    std::string _uriJailed;
    std::string _uriJailedAnonym;
    std::string _jailId;
    std::string _filename;
    bool _documentChangedInStorage;
    bool _lastStorageSaveSuccessful;
    /// The kit's last save failed: its jailed file lacks the edits until a save succeeds, so a
    /// forced upload would store an old document as if it were the edited one.
    bool _kitSaveFailed;
    std::chrono::steady_clock::time_point _lastSaveTime;
    std::chrono::steady_clock::time_point _lastSaveRequestTime;
    std::chrono::steady_clock::time_point _lastSaveResponseTime;
    /// Failed uploads of timed saves since the last successful upload, and when the last
    /// failed: they hold the next timed save back (AutosaveRule::uploadBackoff).
    unsigned _failedAutosaveUploads;
    std::chrono::steady_clock::time_point _lastFailedAutosaveUpload;
    /// A save was sent to the kit and its answer has not come.
    bool _saveUnanswered = false;
    /// When a turn first saw the shutdown or the close request; unset before.
    std::optional<std::chrono::steady_clock::time_point> _endingSince;
    /// When the held broadcasts are released; none while none is held.
    std::optional<std::chrono::steady_clock::time_point> _heldBroadcastsUntil;
    Util::StorageTime _documentLastModifiedTime;
    /// The jailed file at the last plain upload; unknown after a save request, so that the
    /// save's result is always uploaded.
    JailedFileState _lastFileState;
    /// The jailed file as storage holds it (after the load or the last plain upload).
    JailedFileState _storedFileState;
    /// The jailed file as the last recovery copy holds it.
    JailedFileState _recoveredFileState;
    std::map<std::string, std::shared_ptr<ClientSession>> _sessions;
    /// Sessions whose load failed: their connections stay in the poll, to read the failure,
    /// until they close or the broker ends; then they are disposed of, which breaks the
    /// session's and its handler's hold on each other.
    std::vector<std::shared_ptr<ClientSession>> _refusedSessions;
    std::map<std::string, int> _watermarkViewIds;
    std::set<std::string> _initialSettings;
    std::unique_ptr<StorageBase> _storage;
    std::atomic<bool> _markToDestroy;
    std::atomic<bool> _closeRequested;
    std::atomic<bool> _isLoaded;
    std::atomic<bool> _isModified;
    int _cursorPosX;
    int _cursorPosY;
    int _cursorWidth;
    int _cursorHeight;
    std::mutex _mutex;
    std::unique_ptr<DocumentBrokerPoll> _poll;
    std::atomic<bool> _stop;
    mutable std::mutex _reasonMutex;
    /// Guarded by _reasonMutex.
    std::string _closeReason;
    LockContext _lockCtx;
    std::atomic<std::uint64_t> _tileVersion;
    int _debugRenderedTileCount;
    /// Shared only so that the broker's header needs no complete type.
    std::shared_ptr<TileCache> _tileCache;
    std::chrono::steady_clock::time_point _lastActivityTime;
    /// The last activity told to the admin console.
    std::chrono::steady_clock::time_point _lastAdminActivity;
    std::chrono::steady_clock::time_point _threadStart;
    std::chrono::milliseconds _loadDuration;
    std::chrono::milliseconds _wopiDownloadDuration;
    std::mutex _downloadLinksMutex;
    /// Guarded by _downloadLinksMutex.
    std::map<std::string, std::string> _downloadLinks;
    /// The kit's "errortoall:" alerts that may still go out.
    KitErrorLimit _kitErrorLimit;

    std::atomic<int> _kitPid;
    std::atomic<std::size_t> _alertCount;
    std::atomic<bool> _threadStarted;
    /// Orders the start of the thread before any join, and one join after another; a leaf.
    std::mutex _threadMutex;
    /// Set once a session was made for this broker; the making thread's.
    std::atomic<bool> _sessionMade;

    // The loop's own state, the broker thread's.
    /// No kit could be had: every admission is refused.
    bool _kitUnavailable = false;
    int _loadLimitSecs;
    std::chrono::steady_clock::time_point _loadDeadline;
    std::chrono::steady_clock::time_point _lastTrafficReport;
    std::chrono::steady_clock::time_point _lastClipboardRotation;
    std::chrono::steady_clock::time_point _lastAutosaveCheck;
    TrafficDelta _traffic;
    /// The loop has ended: no save is asked of the kit any more, since none would be answered.
    bool _finishing;
};
