// One open or closed document as the admin console sees it, with its views (client sessions).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

// Thread: the admin thread, through its AdminModel; not guarded.
class View
{
public:
    View(const std::string& sessionId, const std::string& userName, const std::string& userId,
         std::time_t start)
        : _sessionId(sessionId)
        , _userName(userName)
        , _userId(userId)
        , _start(start)
        , _end(0)
        , _loadDuration(0)
    {
    }

    const std::string& getSessionId() const { return _sessionId; }
    const std::string& getUserName() const { return _userName; }
    const std::string& getUserId() const { return _userId; }
    std::time_t getStart() const { return _start; }
    std::time_t getEnd() const { return _end; }
    void expire(std::time_t now) { _end = now; }
    bool isExpired(std::time_t now) const { return _end != 0 && now >= _end; }

    std::chrono::milliseconds getLoadDuration() const { return _loadDuration; }
    void setLoadDuration(std::chrono::milliseconds duration) { _loadDuration = duration; }

private:
    std::string _sessionId;
    std::string _userName;
    std::string _userId;
    std::time_t _start;
    std::time_t _end;
    std::chrono::milliseconds _loadDuration;
};

// Thread: the admin thread, through its AdminModel; not guarded. Times are passed in, so the
// model's clock decides them.
class Document
{
public:
    /// Snapshots kept per document; older ones are dropped.
    static constexpr std::size_t MaxSnapshots = 100;

    Document(const std::string& docKey, int pid, const std::string& fileName, std::time_t now);
    ~Document();

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const std::string& getDocKey() const { return _docKey; }
    int getPid() const { return _pid; }
    const std::string& getFilename() const { return _fileName; }

    /// A duplicate session id is refused with a warning.
    void addView(const std::string& sessionId, const std::string& userName,
                 const std::string& userId, std::time_t now);
    /// Ends the view when it is active; returns the active views left.
    int expireView(const std::string& sessionId, std::time_t now);
    const std::map<std::string, View>& getViews() const { return _views; }
    int getActiveViews() const { return _activeViews; }
    void setViewLoadDuration(const std::string& sessionId, std::chrono::milliseconds duration);

    std::time_t getStart() const { return _start; }
    std::time_t getEnd() const { return _end; }
    bool isExpired(std::time_t now) const { return _end != 0 && now >= _end; }
    std::time_t getLastActivity() const { return _lastActivity; }
    void updateLastActivityTime(std::time_t now) { _lastActivity = now; }
    /// How long the document has been (or was) open.
    std::time_t getOpenedTime(std::time_t now) const;

    void takeSnapshot(std::time_t now);
    std::pair<std::time_t, std::string> getSnapshot(std::time_t now) const;
    const std::map<std::time_t, std::string>& getSnapshots() const { return _snapshots; }
    std::string getHistory() const;
    /// The "documents" answer's object of a live document.
    std::string toJson(std::time_t now) const;
    std::string to_string(std::time_t now) const;

    /// Takes ownership of the descriptor of the kit's smaps file (a copy made for this
    /// document): the stream it opens replaces and closes the previous one. -1 keeps the
    /// current stream.
    void setSmapsFd(int smapsFd);
    bool hasMemoryStatsStream() const { return _smaps != nullptr; }
    /// An expired document reads no more memory figures: its descriptor is given back.
    void closeMemoryStatsStream() { _smaps.reset(); }
    /// Rereads the smaps stream, at most once per 5 seconds.
    void updateMemoryDirty(std::time_t now);
    uint64_t getMemoryDirty() const { return _memoryDirty; }
    void setMemoryDirty(uint64_t kb);
    bool hasMemDirtyChanged() const { return _memoryDirtyChanged; }
    void setMemDirtyChanged(bool changed) { _memoryDirtyChanged = changed; }

    uint64_t getLastJiffies() const { return _lastJiffies; }
    /// A CPU sample: the percentage of one processor since the previous sample; kept as it was
    /// when no whole millisecond has passed.
    void setLastJiffies(uint64_t jiffies, std::chrono::steady_clock::time_point now);
    unsigned getLastCpuPercentage() const { return _lastCpuPercentage; }
    void setLastCpuPercentage(unsigned percent) { _lastCpuPercentage = percent; }

    void addBytes(uint64_t sent, uint64_t recv)
    {
        _sentBytes += sent;
        _recvBytes += recv;
    }
    uint64_t getSentBytes() const { return _sentBytes; }
    uint64_t getRecvBytes() const { return _recvBytes; }

    std::chrono::milliseconds getWopiDownloadDuration() const { return _wopiDownloadDuration; }
    void setWopiDownloadDuration(std::chrono::milliseconds ms) { _wopiDownloadDuration = ms; }
    std::chrono::milliseconds getWopiUploadDuration() const { return _wopiUploadDuration; }
    void setWopiUploadDuration(std::chrono::milliseconds ms) { _wopiUploadDuration = ms; }

    bool getModifiedStatus() const { return _isModified; }
    void setModified(bool modified) { _isModified = modified; }

    std::time_t getBadBehaviorDetectionTime() const { return _badBehaviorDetectionTime; }
    void setBadBehaviorDetectionTime(std::time_t t) { _badBehaviorDetectionTime = t; }
    std::time_t getAbortTime() const { return _abortTime; }
    void setAbortTime(std::time_t t) { _abortTime = t; }
    /// Whether the watchdog asked for an autosave since the document was last flagged.
    bool isAutosaveRequested() const { return _autosaveRequested; }
    void setAutosaveRequested(bool requested) { _autosaveRequested = requested; }

private:
    struct FileCloser
    {
        void operator()(FILE* file) const;
    };

    const std::string _docKey;
    const int _pid;
    std::map<std::string, View> _views;
    int _activeViews;
    const std::string _fileName;
    uint64_t _memoryDirty;
    uint64_t _lastJiffies;
    std::chrono::steady_clock::time_point _lastJiffiesTime;
    unsigned _lastCpuPercentage;
    const std::time_t _start;
    std::time_t _lastActivity;
    std::time_t _end;
    std::map<std::time_t, std::string> _snapshots;
    uint64_t _sentBytes;
    uint64_t _recvBytes;
    std::chrono::milliseconds _wopiDownloadDuration;
    std::chrono::milliseconds _wopiUploadDuration;
    std::unique_ptr<FILE, FileCloser> _smaps;
    std::time_t _lastMemoryRead;
    bool _isModified;
    bool _memoryDirtyChanged;
    std::time_t _badBehaviorDetectionTime;
    std::time_t _abortTime;
    bool _autosaveRequested;
};

/// One entry of the documents ordered by idleness.
struct DocBasicInfo
{
    std::string docKey;
    std::time_t idleTime;
    int mem;
    bool saved;

    DocBasicInfo(const std::string& key, std::time_t idle, int memory, bool isSaved)
        : docKey(key)
        , idleTime(idle)
        , mem(memory)
        , saved(isSaved)
    {
    }
};
