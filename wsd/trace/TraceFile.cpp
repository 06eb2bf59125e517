#include "TraceFile.hpp"

#include "FileUtil.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/DeflatingStream.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <zlib.h>

#include "Log.hpp"
#include "Protocol.hpp"
#include "StringVector.hpp"
#include "TraceCredentials.hpp"

namespace
{
using FileBuffer = __gnu_cxx::stdio_filebuf<char>;

constexpr std::size_t FileBufferSize = 64 * 1024;

std::int64_t nowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// Now in UTC as YYYYmmdd_HH-MM-SS.
std::string utcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y%m%d_%H-%M-%S", &parts);
    return std::string(text, length);
}

/// A complete gzip stream of no data: a compressed trace that recorded nothing still
/// reads back as a valid, empty stream.
std::string emptyGzipStream()
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return std::string();
    unsigned char out[64];
    zs.next_out = out;
    zs.avail_out = sizeof(out);
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t size = sizeof(out) - zs.avail_out;
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? std::string(reinterpret_cast<char*>(out), size) : std::string();
}

/// The path of a URI text; throws Poco::SyntaxException for a malformed one.
std::string uriPath(const std::string& uriText) { return Poco::URI(uriText).getPath(); }
} // namespace

TraceFileWriter::TraceFileWriter(const std::string& path, bool recordOutgoing, bool compress,
                                 bool takeSnapshot, const std::vector<std::string>& filters)
    : _epoch(nowMicroseconds())
    , _recordOutgoing(recordOutgoing)
    , _compress(compress)
    , _takeSnapshot(takeSnapshot)
    // Absolute, so that snapshot URLs name the file wherever the server runs.
    , _snapshotDirectory(Poco::Path(path).absolute().parent().toString())
    , _filter(true)
{
    const std::string filename = processPath(path);

    // The trace holds what users typed and opened: readable by the server's user only.
    const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        LOG_SYS("Cannot open the command trace file [" << filename << ']');
        throw Poco::OpenFileException("Cannot open the command trace file", filename);
    }
    // An existing file keeps its mode when truncated.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        LOG_WRN_SYS("Cannot restrict the mode of the command trace file [" << filename << ']');

    std::ios_base::openmode mode = std::ios_base::out;
    if (_compress)
        mode |= std::ios_base::binary;
    _fileBuffer = std::make_unique<FileBuffer>(fd, mode, FileBufferSize);
    _stream = std::make_unique<std::ostream>(_fileBuffer.get());
    if (_compress)
        _deflater = std::make_unique<Poco::DeflatingOutputStream>(
            *_stream, Poco::DeflatingStreamBuf::STREAM_GZIP);

    for (const std::string& filter : filters)
        _filter.deny(filter);
}

TraceFileWriter::~TraceFileWriter()
{
    std::lock_guard<std::mutex> lock(_mutex);
    try
    {
        if (_deflater)
        {
            _deflater->close();
            if (!_compressedAny)
                *_stream << emptyGzipStream();
        }
        _stream->flush();
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to finish the command trace file: " << exc.what());
    }
    _deflater.reset();
    if (!_stream->good() || static_cast<FileBuffer*>(_fileBuffer.get())->close() == nullptr)
        LOG_ERR("Failed to write the command trace file completely");
}

std::string TraceFileWriter::processPath(const std::string& path)
{
    const std::size_t pos = path.find('%');
    if (pos == std::string::npos)
        return path;

    std::string result = path;
    result.replace(pos, 1, utcStamp());
    LOG_INF("Command trace dumping enabled to file: " << result);
    return result;
}

void TraceFileWriter::writeIncoming(const std::string& pId, const std::string& sessionId,
                                    const std::string& data)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_filter.match(data))
        return;

    if (data.compare(0, 4, "load") == 0)
    {
        const std::optional<std::string> mapped = mapLoadToSnapshot(data);
        if (mapped)
        {
            writeLocked(pId, sessionId, *mapped, '>');
            return;
        }
    }
    writeLocked(pId, sessionId, data, '>');
}

void TraceFileWriter::writeOutgoing(const std::string& pId, const std::string& sessionId,
                                    const std::string& data)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_recordOutgoing && _filter.match(data))
        writeLocked(pId, sessionId, data, '<');
}

void TraceFileWriter::writeEvent(const std::string& pId, const std::string& sessionId,
                                 const std::string& data)
{
    std::lock_guard<std::mutex> lock(_mutex);
    writeLocked(pId, sessionId, data, '~');
    flushLocked();
}

void TraceFileWriter::newSession(const std::string& pId, const std::string& sessionId,
                                 const std::string& uri, const std::string& localPath)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string url = uri;
    if (_takeSnapshot)
    {
        std::string decoded;
        Poco::URI::decode(uri, decoded);
        const std::string key = uriPath(decoded);
        const auto it = _urlToSnapshot.find(key);
        if (it != _urlToSnapshot.end())
        {
            url = it->second._url;
            ++it->second._sessionCount;
        }
        else
        {
            url = copySnapshot(localPath);
            LOG_TRC("TraceFile: Mapped URL " << key << " to " << url);
            _urlToSnapshot.try_emplace(key, url, 1);
        }
    }

    writeLocked(pId, sessionId, "NewSession: " + url, '~');
    flushLocked();
}

void TraceFileWriter::endSession(const std::string& pId, const std::string& sessionId,
                                 const std::string& uri)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string url = uri;
    // Without snapshots there is nothing to look up, and a URI that does not parse must
    // not cost the record.
    if (!_urlToSnapshot.empty())
    {
        // Keyed as newSession keys it: a session opened with an encoded URI ends with it.
        std::string decoded;
        Poco::URI::decode(uri, decoded);
        const auto it = _urlToSnapshot.find(uriPath(decoded));
        if (it != _urlToSnapshot.end())
        {
            url = it->second._url;
            if (it->second._sessionCount == 1)
                _urlToSnapshot.erase(it);
            else
                --it->second._sessionCount;
        }
    }

    writeLocked(pId, sessionId, "EndSession: " + url, '~');
    flushLocked();
}

void TraceFileWriter::writeLocked(const std::string& pId, const std::string& sessionId,
                                  const std::string& data, char delim)
{
    const std::optional<std::string> hidden = TraceCredentials::hide(data);
    const std::string& payload = hidden ? *hidden : data;

    // Not through operator<< for the number: a changed global locale must not group digits.
    std::string head;
    head += delim;
    head += std::to_string(nowMicroseconds() - _epoch);
    head += delim;
    head += pId;
    head += delim;
    head += sessionId;
    head += delim;

    std::ostream& out = _compress ? static_cast<std::ostream&>(*_deflater) : *_stream;
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.put('\n');
    if (_compress)
        _compressedAny = true;
}

void TraceFileWriter::flushLocked()
{
    if (_deflater)
        _deflater->flush();
    _stream->flush();
}

std::optional<std::string> TraceFileWriter::mapLoadToSnapshot(const std::string& data) const
{
    const StringVector tokens = Util::tokenize(data);
    std::string url;
    if (tokens.size() < 2 || !ZORVProtocol::getTokenString(tokens[1], "url", url))
        return std::nullopt;

    std::string key;
    try
    {
        std::string decoded;
        Poco::URI::decode(url, decoded);
        Poco::URI uri(decoded);
        if (uri.isRelative() || uri.getScheme() == "file")
            uri.normalize();
        key = uri.getPath();
    }
    catch (const Poco::Exception& exc)
    {
        // A client's malformed URL is recorded as sent, not turned into a failure here.
        LOG_DBG("TraceFile: Cannot read the URL of a load message: " << exc.displayText());
        return std::nullopt;
    }

    const auto it = _urlToSnapshot.find(key);
    if (it == _urlToSnapshot.end())
        return std::nullopt;

    LOG_TRC("TraceFile: Mapped URL: " << key << " to " << it->second._url);
    std::string result;
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        result += i == 1 ? "url=" + it->second._url : tokens[i];
        result += ' ';
    }
    return result;
}

std::string TraceFileWriter::copySnapshot(const std::string& localPath)
{
    const Poco::Path local(localPath);
    const std::string stem = local.getBaseName() + '_' + utcStamp();
    const std::string extension = '.' + local.getExtension();

    // Two documents of the same name opened within a second must not share one copy.
    Poco::Path snapshot(_snapshotDirectory, stem + extension);
    for (int n = 1; Poco::File(snapshot).exists(); ++n)
        snapshot.setFileName(stem + '-' + std::to_string(n) + extension);

    FileUtil::copy(localPath, snapshot.toString(), true, true);

    Poco::URI snapshotUri;
    snapshotUri.setScheme("file");
    snapshotUri.setPath(snapshot.toString());
    return snapshotUri.toString();
}
