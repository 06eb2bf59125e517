// One client's view of one document: its state towards the kit, the disconnect handshake, the
// outgoing queue to its WebSocket and the kit messages meant for it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Poco/URI.h>

#include "Authorization.hpp"
#include "CommandFilter.hpp"
#include "DocumentBroker.hpp"
#include "LineRateLimit.hpp"
#include "Message.hpp"
#include "Rectangle.hpp"
#include "SenderQueue.hpp"
#include "ServerURL.hpp"
#include "Session.hpp"
#include "TileDesc.hpp"
#include "TileRenderBudget.hpp"
#include "WopiFileInfo.hpp"

class RequestDetails;
class StreamSocket;

// Thread: its broker's thread (owner-only methods assert it); only _senderQueue has its own
// mutex, and the process-wide session map its own (ClientSessionMap.hpp).
class ClientSession final : public Session
{
public:
    enum class SessionState
    {
        DETACHED = 0,
        LOADING = 1,
        LIVE = 2,
        WAIT_DISCONNECT = 3
    };

    /// A session in wait_disconnect this long (or longer) after the request is given up.
    static constexpr std::chrono::nanoseconds StaleWaitDisconnectLimit{ 20000000000 };

    /// protocol may be null (a conversion without a WebSocket).
    ClientSession(const std::shared_ptr<ProtocolHandlerInterface>& protocol, const std::string& id,
                  const std::shared_ptr<DocumentBroker>& docBroker, const Poco::URI& uriPublic,
                  bool readOnly, const RequestDetails& requestDetails);
    ~ClientSession() override;

    /// Once the creator holds the session in a shared pointer: links the protocol handler to it
    /// and registers it in the session map. Throws std::bad_weak_ptr before.
    void construct();

    std::shared_ptr<ClientSession> client_from_this()
    {
        return std::static_pointer_cast<ClientSession>(shared_from_this());
    }

    static const char* nameOfState(SessionState state);

    SessionState getState() const { return _state; }
    /// Refused (with a warning) once in wait_disconnect, which keeps its first time stamp.
    void setState(SessionState newState);
    /// The same at a given time, for an injected clock.
    void setState(SessionState newState, std::chrono::steady_clock::time_point now);
    /// In wait_disconnect for the stale limit or longer: the kit never answered.
    bool staleWaitDisconnect(std::chrono::steady_clock::time_point now) const;

    /// Starts the disconnect handshake; true when the session can go at once.
    bool disconnectFromKit();

    /// The client's connection has gone.
    void onDisconnect() override;
    /// Unlinks the protocol handler and drops what is queued: nothing can write it any more,
    /// and a shared broadcast or tile must not stay alive for a view that left.
    void dispose() override;

    /// Tells the client its permission ("perm: readonly" or "perm: edit").
    void setReadOnly(bool readOnly) override;
    /// The storage lock was refused: read-only, and the client is told why.
    void setLockFailed(const std::string& reason);
    bool isLockFailed() const { return _isLockFailed; }
    void sendFileMode(bool readOnly, bool editComment);

    /// The current key becomes the previous one; with notifyClient the client gets the new one.
    void rotateClipboardKey(bool notifyClient);
    /// The tag is one of the two clipboard keys; the view id is not compared.
    bool matchesClipboardKeys(const std::string& viewId, const std::string& tag) const;
    /// The two keys, current first, to save a final clipboard under.
    const std::array<std::string, 2>& getClipboardKeys() const { return _clipboardKeys; }

    // The view's clipboard over HTTP (ClientSessionClipboard.cpp).

    /// This view's clipboard URL, URI-encoded whole when encode; empty when copying is
    /// disabled or the broker has gone.
    std::string getClipboardURI(bool encode) const;
    /// Broker thread: serves one clipboard request of this view; the socket joins the
    /// broker's poll. data is null without an upload.
    void handleClipboardRequest(DocumentBroker::ClipboardRequest type,
                                const std::shared_ptr<StreamSocket>& socket,
                                const std::string& tag, const std::shared_ptr<std::string>& data);
    /// Marks copied HTML with its origin: the clipboard URL in a meta element before the
    /// generator's (or the content type's); without either the payload stays as it is.
    void postProcessCopyPayload(const std::shared_ptr<Message>& payload) const;
    /// Inserts the origin meta of url before that element; false, unchanged, without one.
    static bool insertOriginMeta(std::vector<char>& payload, const std::string& url);
    /// HTTP sockets waiting for the kit's clipboard.
    std::size_t getClipSocketCount() const { return _clipSockets.size(); }

    /// Made once, then the same for the session's life.
    const std::string& getOrCreateProxyAccess();

    /// To the kit as this session's "child-<id> " message.
    bool forwardToChild(const std::string& message, const std::shared_ptr<DocumentBroker>& docBroker);

    /// One client command: answered, passed to the broker, or forwarded to the kit.
    bool _handleInput(const char* buffer, int length) override;

    /// The "load" and "loadwithpassword" commands: the options read, then the kit's load line.
    bool loadDocument(const char* buffer, int length, const StringVector& tokens,
                      const std::shared_ptr<DocumentBroker>& docBroker);
    /// "attemptlock": a view made read-only by a refused lock asks for the lock again.
    bool attemptLock(const std::shared_ptr<DocumentBroker>& docBroker);
    /// Whether a command of the filtered list may reach the kit (its first line is enough).
    bool filterMessage(const std::string& message) const;
    /// What the session may do, from its permissions and its WOPI file information.
    CommandRights getCommandRights() const;
    uint64_t getKeyEvents() const { return _keyEvents; }

    /// One kit message for this session (its routing token removed); false when refused.
    bool handleKitToClientMessage(const char* buffer, int length);
    /// The same for a message the broker parsed once for every view ("client-all"): queued
    /// as it is, copied only where this view changes it.
    bool handleKitToClientMessage(const std::shared_ptr<Message>& message);
    /// The message goes to the client unless the peer began the close handshake.
    bool forwardToClient(const std::shared_ptr<Message>& message);

    /// The entry of every message for the client: tile filter, send queue, overflow close.
    void enqueueSendMessage(const std::shared_ptr<Message>& data);
    /// The same for a broadcast that may wait: while nothing else is queued it is held, not
    /// written until releaseHeldBroadcasts, so that many joins' broadcasts leave a view in one
    /// write. Any other message releases them, the held ones going first.
    void enqueueHeldBroadcast(const std::shared_ptr<Message>& data);
    void releaseHeldBroadcasts() { _broadcastsHeld = false; }
    /// This many held broadcasts go without waiting for the release: one write stays small,
    /// and so does the socket's buffer that keeps its size.
    static constexpr std::size_t HeldBroadcastsPerWrite = 128;
    /// Held broadcasts beyond this many go to the send queue, which bounds a client that
    /// does not read.
    static constexpr std::size_t MaxHeldBroadcasts = 256;
    using Session::sendTextFrame;
    bool sendTextFrame(const char* buffer, int length) override;
    bool sendBinaryFrame(const char* buffer, int length) override;
    bool hasQueuedMessages() const override;
    /// Queued messages, each as one frame (binary for tile kinds, else text), oldest first,
    /// until WriteTurnBytes of payload are written; always at least one.
    void writeQueuedMessages() override;
    /// What one call writes before it leaves the rest for the next turn.
    static constexpr std::size_t WriteTurnBytes = 65536;

    void dumpState(std::ostream& os) override;

    std::shared_ptr<DocumentBroker> getDocumentBroker() const { return _docBroker.lock(); }
    const Poco::URI& getPublicUri() const { return _uriPublic; }
    const Authorization& getAuthorization() const { return _auth; }
    const std::string& getCookies() const { return _cookies; }
    bool isDocumentOwner() const { return _isDocumentOwner; }
    void setDocumentOwner(bool owner) { _isDocumentOwner = owner; }
    const std::shared_ptr<StreamSocket>& getSaveAsSocket() const { return _saveAsSocket; }
    void setSaveAsSocket(const std::shared_ptr<StreamSocket>& socket) { _saveAsSocket = socket; }
    /// A conversion's error answer on the save-as socket (once; the connection closes after
    /// it), then the session and its broker end.
    void answerConversionError(int status, const std::string& kind,
                               const std::shared_ptr<DocumentBroker>& docBroker);
    /// The conversion's request was answered, with its file or an error.
    bool isConversionAnswered() const { return _conversionAnswered; }
    /// Called once, after the conversion's answer went out, with its status and error kind
    /// (empty for the file).
    void setConversionObserver(std::function<void(int, const std::string&)> observer)
    {
        _conversionObserver = std::move(observer);
    }
    bool isTextDocument() const { return _isTextDocument; }
    int getKitViewId() const { return _kitViewId; }
    int getClientSelectedPart() const { return _clientSelectedPart; }
    int getTileWidthInTwips() const { return _tileWidthTwips; }
    int getTileHeightInTwips() const { return _tileHeightTwips; }
    const ServerURL& getServerURL() const { return _serverURL; }
    void setViewLoadStart(std::chrono::steady_clock::time_point start) { _viewLoadStart = start; }
    /// The user's file information from a WOPI host; null for local storage. Each load replaces it.
    const std::unique_ptr<WopiFileInfo>& getWopiFileInfo() const { return _wopiFileInfo; }
    void setWopiFileInfo(std::unique_ptr<WopiFileInfo> info) { _wopiFileInfo = std::move(info); }

    /// The queue's items, for the broker's state and tests.
    std::size_t getSendQueueSize() const
    {
        return _senderQueue.size() + (_heldBroadcasts.size() - _heldFront);
    }

    /// Tiles queued for the client and not yet acknowledged.
    std::size_t getTilesOnFlyCount() const { return _tilesOnFly.size(); }
    std::size_t countIdenticalTilesOnFly(const TileDesc& tile) const;
    void removeOutdatedTilesOnFly(std::chrono::steady_clock::time_point now);
    void clearTilesOnFly() { _tilesOnFly.clear(); }
    void resetWireIdMap() { _oldWireIds.clear(); }
    /// Records the wire id of a tile the client holds.
    void setOldWireId(const std::string& tileId, uint32_t wireId) { _oldWireIds[tileId] = wireId; }
    /// Left, top, right, bottom in twips, a negative left or top as 0.
    std::array<int, 4> getNormalizedVisibleArea() const;
    /// Filled, drained and emptied by the broker only, under its mutex.
    std::deque<TileDesc>& getRequestedTiles() { return _requestedTiles; }
    /// The pixels asked of the kit for this session; the broker's, under its mutex.
    TileRenderBudget& getRenderBudget() { return _renderBudget; }

    /// A tile queued for the client: counted as on fly unless it merged with a queued copy.
    void traceTileBySend(const TileDesc& tile, bool deduplicated);

    // Tile flow, font renderings and command values (ClientSessionTiles.cpp).

    enum SplitPaneName
    {
        TOPLEFT_PANE = 0,
        TOPRIGHT_PANE = 1,
        BOTTOMLEFT_PANE = 2,
        BOTTOMRIGHT_PANE = 3
    };
    /// Largest visible-area edge or tile extent a client may name, in twips: with it no edge
    /// sum leaves the 32-bit range.
    static constexpr int MaxClientTwips = 1000000000;
    /// Most tiles one invalidation asks again for; a huge area with tiny tiles stops here.
    static constexpr std::size_t MaxInvalidatedTiles = 4096;

    /// "tile": the descriptor for this view goes to the broker.
    bool sendTile(const char* buffer, int length, const StringVector& tokens,
                  const std::shared_ptr<DocumentBroker>& docBroker);
    /// "tilecombine": the same for a batch; a malformed one is only logged.
    bool sendCombinedTiles(const char* buffer, int length, const StringVector& tokens,
                           const std::shared_ptr<DocumentBroker>& docBroker);
    /// "renderfont": from the cache's font stream, else asked of the kit.
    bool sendFontRendering(const char* buffer, int length, const StringVector& tokens,
                           const std::shared_ptr<DocumentBroker>& docBroker);
    /// "commandvalues": from the cache's command values, else asked of the kit.
    bool getCommandValues(const char* buffer, int length, const StringVector& tokens,
                          const std::shared_ptr<DocumentBroker>& docBroker);

    bool isSplitPane(int pane) const;
    /// The pane's area with a negative left or top of the visible area as 0; empty for no pane.
    Rectangle getNormalizedVisiblePaneArea(int pane) const;
    /// Whether the tile's top-left corner lies in the visible area (in one of its panes).
    bool isTileInsideVisibleArea(const TileDesc& tile) const;
    /// The visible area, tile size and part are known, so invalidated tiles can be re-asked.
    bool knowsTileView() const;
    /// The tiles of an "invalidatetiles:" message the client sees, as re-requests for this
    /// view; at most MaxInvalidatedTiles. Throws BadArgumentException for a cell no tile fits.
    std::vector<TileDesc> invalidatedTiles(const std::string& message) const;
    /// The kit's "invalidatetiles:": cached tiles go, the visible ones are asked again.
    void handleTileInvalidation(const std::string& message,
                                const std::shared_ptr<DocumentBroker>& docBroker);

    /// Log lines of a connection's own text (its unknown commands, its reports): at most this
    /// many in each ClientTextLinePeriod.
    static constexpr unsigned MaxClientTextLines = 20;
    static constexpr std::chrono::seconds ClientTextLinePeriod{ 60 };

private:
    /// Whether one more log line of the client's own text may be written now; the first
    /// refusal of a period is logged.
    bool admitClientTextLine();
    /// Answers a command the session refuses, "error: cmd=<command> kind=<kind>", with the
    /// command cut and escaped in the answer and the log line.
    void refuseCommand(const std::string& command, const std::string& kind);
    /// Logs what is wrong with a command, its first line cut and escaped, within the limit of
    /// admitClientTextLine.
    void logCommandFault(bool error, const std::string& what, const std::string& firstLine);

    /// The commands after the nodocloaded gate; false when the word is unknown.
    bool handleLoadedCommand(const std::string& command, const std::string& message,
                             const std::string& firstLine, const StringVector& tokens,
                             const std::shared_ptr<DocumentBroker>& docBroker);
    /// The zorvclient handshake.
    void handleHandshake(const StringVector& tokens);
    void handleCloseDocument(const std::shared_ptr<DocumentBroker>& docBroker);
    void handleSave(const StringVector& tokens, const std::shared_ptr<DocumentBroker>& docBroker);
    void handleVisibleArea(const std::string& message, const std::string& firstLine,
                           const StringVector& tokens,
                           const std::shared_ptr<DocumentBroker>& docBroker);
    void handleClientZoom(const std::string& message, const std::string& firstLine,
                          const StringVector& tokens,
                          const std::shared_ptr<DocumentBroker>& docBroker);
    void handleTileProcessed(const std::string& firstLine, const StringVector& tokens,
                             const std::shared_ptr<DocumentBroker>& docBroker);
    void handleRemoveSession(const StringVector& tokens,
                             const std::shared_ptr<DocumentBroker>& docBroker);
    void handleRenameFile(const std::string& firstLine, const StringVector& tokens,
                          const std::shared_ptr<DocumentBroker>& docBroker);
    /// The part commands; syntax errors are answered.
    void handlePartCommand(const std::string& command, const std::string& message,
                           const StringVector& tokens,
                           const std::shared_ptr<DocumentBroker>& docBroker);
    /// A command of the filtered list: forwarded, or "dummymsg" in its place.
    bool forwardFiltered(const std::string& command, const std::string& message,
                         const std::string& firstLine,
                         const std::shared_ptr<DocumentBroker>& docBroker);
    /// Reads the client's load options; what storage and the configuration set stays (client
    /// values fill only what they left empty; with local storage the client names its user).
    void parseClientOptions(const StringVector& tokens, int& part);

    /// The broker's thread check; nothing when the broker is gone.
    void assertBrokerThread() const;
    /// The current key becomes the previous one and a new one is made.
    void rotateKeys();
    /// The client stopped reading: closed once, with a log line.
    void closeForOverflow();
    // Kit-to-client rows (ClientSessionKit.cpp). A row answers the message's result, or
    // nothing when the message goes on to the next rows.
    std::optional<bool> handleKitFirstGroup(const std::shared_ptr<Message>& message,
                                            const std::shared_ptr<DocumentBroker>& docBroker);
    std::optional<bool> handleKitSecondGroup(const std::shared_ptr<Message>& message,
                                             const std::shared_ptr<DocumentBroker>& docBroker);
    std::optional<bool> handleUnoCommandResult(const std::shared_ptr<Message>& message,
                                               const std::shared_ptr<DocumentBroker>& docBroker);
    std::optional<bool> handleKitError(const std::shared_ptr<Message>& message,
                                       const std::shared_ptr<DocumentBroker>& docBroker);
    /// "setpart:": false when the part cannot be read.
    bool handleSetPart(const StringVector& tokens);
    /// "saveas:": the kit's result of a save-as or a conversion.
    bool handleSaveAs(const std::shared_ptr<Message>& message,
                      const std::shared_ptr<DocumentBroker>& docBroker);
    /// The save-as result's file on the server, empty when there is none it may use.
    std::string saveAsFile(const std::string& url, const std::shared_ptr<DocumentBroker>& docBroker);
    /// "statechanged:": false when a modified state is refused.
    bool handleStateChanged(const StringVector& tokens,
                            const std::shared_ptr<DocumentBroker>& docBroker);
    /// The user's change-tracking preference, once per document.
    void applyInitialSetting(const std::string& name, const std::string& value,
                             const std::shared_ptr<DocumentBroker>& docBroker);
    bool handleClipboardContent(const std::shared_ptr<Message>& message);
    /// The "status:" row: the view is live; reads the view's part, type and view id.
    void handleStatus(const std::shared_ptr<Message>& message,
                      const std::shared_ptr<DocumentBroker>& docBroker);
    void handleCommandValues(const std::shared_ptr<Message>& message,
                             const std::shared_ptr<DocumentBroker>& docBroker);
    void handleInvalidateCursor(const std::shared_ptr<Message>& message,
                                const std::shared_ptr<DocumentBroker>& docBroker);
    /// "renderfont:": false on bad syntax.
    bool handleRenderFont(const std::shared_ptr<Message>& message,
                          const std::shared_ptr<DocumentBroker>& docBroker);
    /// A conversion's file (none when empty) on the save-as socket, then both end.
    void answerConversion(const std::string& path,
                          const std::shared_ptr<DocumentBroker>& docBroker);

    std::weak_ptr<DocumentBroker> _docBroker;
    Util::LineRateLimit _clientTextLines{ MaxClientTextLines, ClientTextLinePeriod };
    const Poco::URI _uriPublic;
    const Authorization _auth;
    std::string _cookies;
    bool _isDocumentOwner;
    bool _isLockFailed;
    std::shared_ptr<StreamSocket> _saveAsSocket;
    bool _conversionAnswered = false;
    std::function<void(int, const std::string&)> _conversionObserver;
    SessionState _state;
    std::chrono::steady_clock::time_point _lastStateTime;
    std::unique_ptr<WopiFileInfo> _wopiFileInfo;
    uint64_t _keyEvents;
    /// Has its own mutex.
    SenderQueue<std::shared_ptr<Message>> _senderQueue;
    // Beside the queue: a join touches these in every view.
    /// Broadcasts queued while the send queue was empty, so older than all it holds: written
    /// before it. A plain list: thousands of views each get one from every join.
    std::vector<std::shared_ptr<Message>> _heldBroadcasts;
    /// The first of _heldBroadcasts not written yet.
    std::size_t _heldFront = 0;
    /// _heldBroadcasts wait for the broker's release.
    bool _broadcastsHeld = false;
    bool _closedForOverflow;
    std::array<int, 4> _clientVisibleArea;
    int _splitX;
    int _splitY;
    int _clientSelectedPart;
    int _tileWidthPixel;
    int _tileHeightPixel;
    int _tileWidthTwips;
    int _tileHeightTwips;
    int _kitViewId;
    ServerURL _serverURL;
    bool _isTextDocument;
    /// Current, then previous; never logged nor dumped.
    std::array<std::string, 2> _clipboardKeys;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> _tilesOnFly;
    std::deque<TileDesc> _requestedTiles;
    TileRenderBudget _renderBudget;
    std::map<std::string, uint32_t> _oldWireIds;
    std::vector<std::weak_ptr<StreamSocket>> _clipSockets;
    std::chrono::steady_clock::time_point _viewLoadStart;
    /// Never logged nor dumped.
    std::string _proxyAccess;
};
