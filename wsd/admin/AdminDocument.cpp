#include "AdminDocument.hpp"

#include <sstream>

#include <unistd.h>

#include <Poco/URI.h>

#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"

namespace
{
std::string encodeForAdmin(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, " ", encoded);
    return encoded;
}

std::string quoted(const std::string& text) { return '"' + JsonUtil::escapeString(text) + '"'; }
} // namespace

void Document::FileCloser::operator()(FILE* file) const
{
    if (file)
        std::fclose(file);
}

Document::Document(const std::string& docKey, int pid, const std::string& fileName,
                   std::time_t now)
    : _docKey(docKey)
    , _pid(pid)
    , _activeViews(0)
    , _fileName(fileName)
    , _memoryDirty(0)
    , _lastJiffies(0)
    , _lastCpuPercentage(0)
    , _start(now)
    , _lastActivity(now)
    , _end(0)
    , _sentBytes(0)
    , _recvBytes(0)
    , _wopiDownloadDuration(0)
    , _wopiUploadDuration(0)
    , _lastMemoryRead(0)
    , _isModified(false)
    , _memoryDirtyChanged(true)
    , _badBehaviorDetectionTime(0)
    , _abortTime(0)
    , _autosaveRequested(false)
{
}

Document::~Document() = default;

void Document::addView(const std::string& sessionId, const std::string& userName,
                       const std::string& userId, std::time_t now)
{
    const auto ret = _views.emplace(sessionId, View(sessionId, userName, userId, now));
    if (!ret.second)
    {
        LOG_WRN("View with SessionID [" << sessionId << "] already exists.");
        return;
    }
    ++_activeViews;
}

int Document::expireView(const std::string& sessionId, std::time_t now)
{
    const auto it = _views.find(sessionId);
    if (it != _views.end() && it->second.getEnd() == 0)
    {
        it->second.expire(now);
        if (--_activeViews == 0)
            _end = now;
    }
    takeSnapshot(now);
    return _activeViews;
}

void Document::setViewLoadDuration(const std::string& sessionId,
                                   std::chrono::milliseconds duration)
{
    const auto it = _views.find(sessionId);
    if (it != _views.end())
        it->second.setLoadDuration(duration);
}

std::time_t Document::getOpenedTime(std::time_t now) const
{
    return isExpired(now) ? _end - _start : now - _start;
}

void Document::takeSnapshot(std::time_t now)
{
    auto snapshot = getSnapshot(now);
    if (_snapshots.emplace(snapshot.first, std::move(snapshot.second)).second
        && _snapshots.size() > MaxSnapshots)
        _snapshots.erase(_snapshots.begin());
}

std::pair<std::time_t, std::string> Document::getSnapshot(std::time_t now) const
{
    std::ostringstream oss;
    oss << "{\"creationTime\":" << now << ",\"memoryDirty\":" << _memoryDirty
        << ",\"activeViews\":" << _activeViews << ",\"views\":[";
    const char* separator = "";
    for (const auto& it : _views)
    {
        oss << separator << quoted((it.second.isExpired(now) ? "-" : "") + it.first);
        separator = ",";
    }
    oss << "],\"lastActivity\":" << _lastActivity << '}';
    return { now, oss.str() };
}

std::string Document::getHistory() const
{
    std::ostringstream oss;
    oss << "{\"docKey\":" << quoted(_docKey)
        << ",\"filename\":" << quoted(FileUtil::anonymizeUrl(_fileName)) << ",\"start\":" << _start
        << ",\"end\":" << _end << ",\"pid\":" << _pid << ",\"snapshots\":[";
    const char* separator = "";
    for (const auto& it : _snapshots)
    {
        oss << separator << it.second;
        separator = ",";
    }
    oss << "]}";
    return oss.str();
}

std::string Document::toJson(std::time_t now) const
{
    std::ostringstream oss;
    oss << "{ \"pid\":" << _pid << ",\"docKey\":" << quoted(_docKey)
        << ",\"fileName\":" << quoted(encodeForAdmin(_fileName)) << ",\"activeViews\":"
        << _activeViews << ",\"memory\":" << _memoryDirty << ",\"elapsedTime\":" << now - _start
        << ",\"idleTime\":" << now - _lastActivity << ",\"modified\":"
        << (_isModified ? "\"Yes\"" : "\"No\"") << ",\"views\":[";
    const char* separator = "";
    for (const auto& it : _views)
    {
        const View& view = it.second;
        if (view.isExpired(now))
            continue;
        oss << separator << "{\"userName\":" << quoted(view.getUserName())
            << ",\"userId\":" << quoted(view.getUserId())
            << ",\"sessionid\":" << quoted(view.getSessionId()) << '}';
        separator = ",";
    }
    oss << "]}";
    return oss.str();
}

std::string Document::to_string(std::time_t now) const
{
    std::ostringstream oss;
    oss << _pid << ' ' << encodeForAdmin(_fileName) << ' ' << _activeViews << ' ' << _memoryDirty
        << ' ' << now - _start << ' ' << now - _lastActivity << ' ';
    return oss.str();
}

void Document::setSmapsFd(int smapsFd)
{
    if (smapsFd < 0)
        return;
    FILE* file = ::fdopen(smapsFd, "r");
    if (!file)
    {
        LOG_WRN_SYS("Cannot read the memory statistics of admin document [" << _docKey << ']');
        ::close(smapsFd);
        return;
    }
    _smaps.reset(file);
}

void Document::updateMemoryDirty(std::time_t now)
{
    if (now - _lastMemoryRead <= 4)
        return;
    _lastMemoryRead = now;
    setMemoryDirty(_smaps ? Util::getPssAndDirtyFromSMaps(_smaps.get()).second : 0);
}

void Document::setMemoryDirty(uint64_t kb)
{
    if (kb != _memoryDirty)
        _memoryDirtyChanged = true;
    _memoryDirty = kb;
}

void Document::setLastJiffies(uint64_t jiffies, std::chrono::steady_clock::time_point now)
{
    if (_lastJiffies != 0)
    {
        const auto elapsedMs
            = std::chrono::duration_cast<std::chrono::milliseconds>(now - _lastJiffiesTime).count();
        static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        if (elapsedMs > 0 && ticksPerSecond > 0 && jiffies >= _lastJiffies)
            _lastCpuPercentage = static_cast<unsigned>(
                ((jiffies - _lastJiffies) * 100000 / static_cast<uint64_t>(ticksPerSecond))
                / static_cast<uint64_t>(elapsedMs));
    }
    _lastJiffies = jiffies;
    _lastJiffiesTime = now;
}
