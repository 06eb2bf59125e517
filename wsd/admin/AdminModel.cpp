#include "AdminModel.hpp"

#include <sstream>

#include <Poco/URI.h>

#include "Log.hpp"
#include "SigUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
std::string encodeForAdmin(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, " ", encoded);
    return encoded;
}

uint64_t nonNegative(std::chrono::milliseconds ms)
{
    return ms.count() > 0 ? static_cast<uint64_t>(ms.count()) : 0;
}

/// Adds one document's figures with update(aggregate, value).
template <typename Stats, typename Update>
void addDocumentFigures(const Document& doc, std::time_t now, DocumentStatsOf<Stats>& stats,
                        Update update)
{
    const uint64_t views = doc.getViews().size();
    const uint64_t active = doc.getActiveViews() > 0 ? doc.getActiveViews() : 0;
    const std::time_t opened = doc.getEnd() != 0 ? doc.getEnd() - doc.getStart()
                                                 : now - doc.getStart();
    update(stats.memory, doc.getMemoryDirty() * 1024);
    update(stats.viewsCount, views);
    update(stats.activeViewsCount, active);
    update(stats.expiredViewsCount, views >= active ? views - active : 0);
    update(stats.openedTime, opened > 0 ? static_cast<uint64_t>(opened) : 0);
    update(stats.bytesSent, doc.getSentBytes());
    update(stats.bytesRecv, doc.getRecvBytes());
    update(stats.wopiDownloadDuration, nonNegative(doc.getWopiDownloadDuration()));
    update(stats.wopiUploadDuration, nonNegative(doc.getWopiUploadDuration()));
    for (const auto& it : doc.getViews())
        update(stats.viewLoadDuration, nonNegative(it.second.getLoadDuration()));
}
} // namespace

AdminModel::AdminModel(const std::string& procRoot)
    : _procRoot(procRoot)
    , _clock([]() { return std::time(nullptr); })
    , _signalSender(SigUtil::killChild)
    , _droppedExpiredCount(0)
    , _memStats(100)
    , _cpuStats(100)
    , _sentStats(200)
    , _recvStats(200)
    , _sentBytesTotal(0)
    , _recvBytesTotal(0)
    , _segFaultCount(0)
    , _forKitPid(0)
{
    LOG_INF("AdminModel ctor.");
}

AdminModel::~AdminModel()
{
    LOG_TRC("History:\n\n" << getAllHistory() << '\n');
    LOG_INF("AdminModel dtor.");
}

void AdminModel::setOwnerThread() { _owner.bind(); }

void AdminModel::assertCorrectThread() const { _owner.check("AdminModel"); }

void AdminModel::setClock(Clock clock) { _clock = std::move(clock); }

void AdminModel::setSignalSender(SignalSender sender) { _signalSender = std::move(sender); }

void AdminModel::setAutosaveHook(AutosaveHook hook) { _autosaveHook = std::move(hook); }

std::time_t AdminModel::now() const { return _clock(); }

void AdminModel::addDocument(const std::string& docKey, int pid, const std::string& fileName,
                             const std::string& sessionId, const std::string& userName,
                             const std::string& userId, int smapsFd)
{
    assertCorrectThread();
    const std::time_t time = now();
    auto it = _documents.find(docKey);
    if (it == _documents.end())
        it = _documents.emplace(docKey, std::make_unique<Document>(docKey, pid, fileName, time))
                 .first;
    Document& doc = *it->second;
    doc.setSmapsFd(smapsFd);
    doc.takeSnapshot(time);
    doc.addView(sessionId, userName, userId, time);
    LOG_DBG("Added admin document [" << docKey << "].");

    std::ostringstream oss;
    oss << "adddoc " << pid << ' ' << encodeForAdmin(fileName) << ' ' << sessionId << ' '
        << encodeForAdmin(userName) << ' ' << encodeForAdmin(userId) << ' '
        << getMemoryEstimate();
    notify(oss.str());
}

unsigned AdminModel::getMemoryEstimate() const
{
    if (_documents.size() > 1)
        return static_cast<unsigned>(_documents.begin()->second->getMemoryDirty());
    const auto& values = _memStats.values();
    return values.empty() ? 0 : values.front() / 2;
}

void AdminModel::removeDocument(const std::string& docKey, const std::string& sessionId)
{
    assertCorrectThread();
    const std::time_t time = now();
    const auto it = _documents.find(docKey);
    if (it == _documents.end() || it->second->isExpired(time))
        return;

    notify("rmdoc " + std::to_string(it->second->getPid()) + ' ' + sessionId);
    if (it->second->expireView(sessionId, time) == 0)
        doRemove(it);
}

void AdminModel::removeDocument(const std::string& docKey)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it == _documents.end())
        return;

    Document& doc = *it->second;
    std::vector<std::string> sessionIds;
    for (const auto& view : doc.getViews())
        sessionIds.push_back(view.first);
    for (const std::string& sessionId : sessionIds)
    {
        notify("rmdoc " + std::to_string(doc.getPid()) + ' ' + sessionId);
        doc.expireView(sessionId, now());
    }
    LOG_DBG("Removed admin document [" << docKey << "].");
    doRemove(it);
}

void AdminModel::doRemove(std::map<std::string, std::unique_ptr<Document>>::iterator it)
{
    const std::string docKey = it->first;
    int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // A reading repeats only on a coarse clock; the next free one keeps the document's history.
    while (_expiredDocuments.count(docKey + std::to_string(stamp)))
        ++stamp;
    const std::string expiredKey = docKey + std::to_string(stamp);
    it->second->closeMemoryStatsStream();
    _expiredDocuments.emplace(expiredKey, std::move(it->second));
    _expiredOrder.push_back(expiredKey);
    _documents.erase(it);
    while (_expiredDocuments.size() > MaxExpiredDocuments)
        dropOldestExpired();
}

void AdminModel::dropOldestExpired()
{
    const auto it = _expiredDocuments.find(_expiredOrder.front());
    _expiredOrder.pop_front();
    if (it == _expiredDocuments.end())
        return;
    addDocumentFigures(*it->second, now(), _droppedStats,
                       [](AggregateStats& stats, uint64_t value) { stats.Update(value); });
    ++_droppedExpiredCount;
    _expiredDocuments.erase(it);
}

void AdminModel::updateLastActivityTime(const std::string& docKey)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    const std::time_t time = now();
    if (it == _documents.end() || time - it->second->getLastActivity() <= 9)
        return;
    it->second->takeSnapshot(time);
    it->second->updateLastActivityTime(time);
    notify("resetidle " + std::to_string(it->second->getPid()));
}

void AdminModel::addBytes(const std::string& docKey, uint64_t sent, uint64_t recv)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it != _documents.end())
        it->second->addBytes(sent, recv);
    _sentBytesTotal += sent;
    _recvBytesTotal += recv;
}

void AdminModel::modificationAlert(const std::string& docKey, int pid, bool modified)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it != _documents.end())
        it->second->setModified(modified);
    notify("modifications " + std::to_string(pid) + (modified ? " Yes" : " No"));
}

void AdminModel::setViewLoadDuration(const std::string& docKey, const std::string& sessionId,
                                     std::chrono::milliseconds duration)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it != _documents.end())
        it->second->setViewLoadDuration(sessionId, duration);
}

void AdminModel::setDocWopiDownloadDuration(const std::string& docKey,
                                            std::chrono::milliseconds duration)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it != _documents.end())
        it->second->setWopiDownloadDuration(duration);
}

void AdminModel::setDocWopiUploadDuration(const std::string& docKey,
                                          std::chrono::milliseconds duration)
{
    assertCorrectThread();
    const auto it = _documents.find(docKey);
    if (it != _documents.end())
        it->second->setWopiUploadDuration(duration);
}

std::string AdminModel::getDocuments() const
{
    assertCorrectThread();
    const std::time_t time = now();
    std::string text = "{\"documents\":[";
    const char* separator = "";
    for (const auto& it : _documents)
    {
        if (it.second->isExpired(time))
            continue;
        text += separator;
        text += it.second->toJson(time);
        separator = ",";
    }
    return text + "]}";
}

std::string AdminModel::getAllHistory() const
{
    std::string text = "{ \"documents\" : [";
    const char* separator = "";
    for (const auto& it : _documents)
    {
        text += separator;
        text += it.second->getHistory();
        separator = ",";
    }
    text += "], \"expiredDocuments\" : [";
    separator = "";
    for (const auto& it : _expiredDocuments)
    {
        text += separator;
        text += it.second->getHistory();
        separator = ",";
    }
    return text + "]}";
}

std::set<int> AdminModel::getDocumentPids() const
{
    assertCorrectThread();
    std::set<int> pids;
    for (const auto& it : _documents)
        pids.insert(it.second->getPid());
    return pids;
}

std::vector<std::string> AdminModel::getDocumentTokens() const
{
    assertCorrectThread();
    const std::time_t time = now();
    std::vector<std::string> tokens;
    for (const auto& it : _documents)
    {
        if (it.second->isExpired(time))
            continue;
        try
        {
            std::vector<std::string> segments;
            Poco::URI(it.first).getPathSegments(segments);
            if (!segments.empty())
                tokens.push_back(segments.back());
        }
        catch (const Poco::Exception&)
        {
            // Not a URI: it has no path segments to offer.
        }
    }
    return tokens;
}

unsigned AdminModel::getTotalActiveViews() const
{
    assertCorrectThread();
    const std::time_t time = now();
    unsigned total = 0;
    for (const auto& it : _documents)
        if (!it.second->isExpired(time))
            total += it.second->getActiveViews();
    return total;
}

double AdminModel::getServerUptime() const
{
    const auto uptime = std::chrono::system_clock::now() - ZORVWSD::StartTime;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(uptime).count() / 1000000000.0;
}

const std::map<std::string, std::unique_ptr<Document>>& AdminModel::getLiveDocuments() const
{
    assertCorrectThread();
    return _documents;
}

const std::map<std::string, std::unique_ptr<Document>>& AdminModel::getExpiredDocuments() const
{
    assertCorrectThread();
    return _expiredDocuments;
}

std::size_t AdminModel::getDroppedExpiredCount() const { return _droppedExpiredCount; }

const DroppedDocumentStats& AdminModel::getDroppedDocumentStats() const { return _droppedStats; }

void AdminModel::CalcDocAggregateStats(DocumentAggregateStats& stats) const
{
    assertCorrectThread();
    const std::time_t time = now();
    for (const auto& it : _documents)
        addDocumentFigures(*it.second, time, stats,
                           [](ActiveExpiredStats& s, uint64_t value) { s.Update(value, true); });
    for (const auto& it : _expiredDocuments)
        addDocumentFigures(*it.second, time, stats,
                           [](ActiveExpiredStats& s, uint64_t value) { s.Update(value, false); });

    stats.memory.MergeExpired(_droppedStats.memory);
    stats.viewsCount.MergeExpired(_droppedStats.viewsCount);
    stats.activeViewsCount.MergeExpired(_droppedStats.activeViewsCount);
    stats.expiredViewsCount.MergeExpired(_droppedStats.expiredViewsCount);
    stats.openedTime.MergeExpired(_droppedStats.openedTime);
    stats.bytesSent.MergeExpired(_droppedStats.bytesSent);
    stats.bytesRecv.MergeExpired(_droppedStats.bytesRecv);
    stats.wopiDownloadDuration.MergeExpired(_droppedStats.wopiDownloadDuration);
    stats.wopiUploadDuration.MergeExpired(_droppedStats.wopiUploadDuration);
    stats.viewLoadDuration.MergeExpired(_droppedStats.viewLoadDuration);
}

void AdminModel::subscribe(int id, const std::weak_ptr<WebSocketHandler>& handler)
{
    assertCorrectThread();
    if (_subscribers.count(id))
    {
        LOG_WRN("Subscriber already exists");
        return;
    }
    _subscribers.emplace(id, std::make_unique<Subscriber>(handler));
}

bool AdminModel::subscribe(int id, const std::string& command)
{
    assertCorrectThread();
    const auto it = _subscribers.find(id);
    return it != _subscribers.end() && it->second->subscribe(command);
}

std::size_t AdminModel::unsubscribe(int id, const std::string& command)
{
    assertCorrectThread();
    const auto it = _subscribers.find(id);
    return it != _subscribers.end() ? it->second->unsubscribe(command) : 0;
}

void AdminModel::notify(const std::string& message)
{
    assertCorrectThread();
    if (_subscribers.empty())
        return;
    LOG_TRC("Message to admin console: " << message);
    for (auto it = _subscribers.begin(); it != _subscribers.end();)
    {
        if (it->second->notify(message))
            ++it;
        else
            it = _subscribers.erase(it);
    }
}

void AdminModel::notifyDocsMemDirtyChanged()
{
    assertCorrectThread();
    for (const auto& it : _documents)
    {
        Document& doc = *it.second;
        if (!doc.hasMemDirtyChanged())
            continue;
        notify("propchange " + std::to_string(doc.getPid()) + " mem "
               + std::to_string(static_cast<int32_t>(doc.getMemoryDirty())));
        doc.setMemDirtyChanged(false);
    }
}

std::string AdminModel::query(const std::string& command) const
{
    assertCorrectThread();
    const std::string word = command.substr(0, command.find(' '));
    if (word == "documents")
        return getDocuments();
    if (word == "active_users_count")
        return std::to_string(getTotalActiveViews());
    if (word == "active_docs_count")
        return std::to_string(_documents.size());
    if (word == "mem_stats")
        return getMemStats();
    if (word == "mem_stats_size")
        return std::to_string(getMemStatsSize());
    if (word == "cpu_stats")
        return getCpuStats();
    if (word == "cpu_stats_size")
        return std::to_string(getCpuStatsSize());
    if (word == "sent_activity")
        return getSentActivity();
    if (word == "recv_activity")
        return getRecvActivity();
    if (word == "net_stats_size")
        return std::to_string(getNetStatsSize());
    return std::string();
}

void AdminModel::dumpState(std::ostream& os) const
{
    const std::time_t time = now();
    os << "AdminModel:\n  live documents: " << _documents.size() << '\n';
    for (const auto& it : _documents)
    {
        const Document& doc = *it.second;
        os << "    [" << it.first << "] pid " << doc.getPid() << ", " << doc.getActiveViews()
           << " active views, memory " << doc.getMemoryDirty() << " KB, idle "
           << time - doc.getLastActivity() << " s" << (doc.getModifiedStatus() ? ", modified" : "")
           << '\n';
        for (const auto& view : doc.getViews())
            os << "      view " << view.first << (view.second.getEnd() ? " ended" : " active")
               << '\n';
    }
    os << "  expired documents: " << _expiredDocuments.size() << " kept, "
       << _droppedExpiredCount << " dropped\n  subscribers: " << _subscribers.size()
       << "\n  mem_stats (" << _memStats.values().size() << '/' << _memStats.getCapacity()
       << "): " << _memStats.toString() << "\n  cpu_stats (" << _cpuStats.values().size() << '/'
       << _cpuStats.getCapacity() << "): " << _cpuStats.toString() << "\n  sent/recv bytes: "
       << _sentBytesTotal << '/' << _recvBytesTotal << ", kit crashes: " << _segFaultCount
       << ", forkit pid: " << _forKitPid.load() << '\n';
}
