// The command trace file: client traffic and session events, one record per line.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RegexListMatcher.hpp"

namespace Poco
{
class DeflatingOutputStream;
}

/// Records what clients send (and optionally receive) as lines of the form
/// c time c process c session c payload, where c is '>' for incoming, '<' for outgoing and
/// '~' for events. Optionally gzip-compressed, optionally with a copy of every traced
/// document beside the file. Safe to call from any thread.
// Thread: any; the stream, the compressor and _urlToSnapshot are guarded by _mutex, the rest is
// set in the constructor.
class TraceFileWriter
{
public:
    /// A copy of a traced document and the number of traced sessions using it.
    // Thread: any, under TraceFileWriter::_mutex; _sessionCount is atomic.
    struct SnapshotData
    {
        SnapshotData(std::string url, std::uint64_t sessionCount)
            : _url(std::move(url))
            , _sessionCount(sessionCount)
        {
        }

        std::string _url;
        std::atomic<std::uint64_t> _sessionCount;
    };

    /// Opens (truncating) the file processPath(path) with mode 0600; the filters are texts
    /// or expressions of messages not to record. Throws Poco::FileException when the file
    /// cannot be opened.
    TraceFileWriter(const std::string& path, bool recordOutgoing, bool compress,
                    bool takeSnapshot, const std::vector<std::string>& filters);
    /// Finishes the file (the end of the gzip stream when compressing).
    ~TraceFileWriter();

    TraceFileWriter(const TraceFileWriter&) = delete;
    TraceFileWriter& operator=(const TraceFileWriter&) = delete;

    /// The path with its first '%' replaced by the UTC time as YYYYmmdd_HH-MM-SS.
    static std::string processPath(const std::string& path);

    /// A message from a client; a "load" of a document with a snapshot is pointed at it.
    void writeIncoming(const std::string& pId, const std::string& sessionId,
                       const std::string& data);
    /// A message to a client, when outgoing messages are recorded.
    void writeOutgoing(const std::string& pId, const std::string& sessionId,
                       const std::string& data);
    /// A free-form event; written through to the file.
    void writeEvent(const std::string& pId, const std::string& sessionId,
                    const std::string& data);
    /// A session starts on the document uri, loaded locally from localPath. Throws when
    /// the snapshot cannot be copied; nothing is recorded then.
    void newSession(const std::string& pId, const std::string& sessionId,
                    const std::string& uri, const std::string& localPath);
    /// A session on the document uri ends.
    void endSession(const std::string& pId, const std::string& sessionId,
                    const std::string& uri);

private:
    /// Writes one record; the caller holds _mutex.
    void writeLocked(const std::string& pId, const std::string& sessionId,
                     const std::string& data, char delim);
    void flushLocked();
    /// The load line pointed at its snapshot; nothing when the document has none.
    std::optional<std::string> mapLoadToSnapshot(const std::string& data) const;
    /// Copies the document beside the trace file; returns the copy's URL.
    std::string copySnapshot(const std::string& localPath);

    const std::int64_t _epoch;
    const bool _recordOutgoing;
    const bool _compress;
    const bool _takeSnapshot;
    std::string _snapshotDirectory;
    Util::RegexListMatcher _filter;
    std::unique_ptr<std::streambuf> _fileBuffer;
    std::unique_ptr<std::ostream> _stream;
    std::unique_ptr<Poco::DeflatingOutputStream> _deflater;
    /// Whether any record went through the compressor.
    bool _compressedAny = false;
    std::mutex _mutex;
    /// Guarded by _mutex (as are the streams above).
    std::map<std::string, SnapshotData> _urlToSnapshot;
};
