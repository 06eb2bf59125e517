// The file an admin connection uploads: each upload in a fresh directory of the connection's
// own private work directory, where the commands that act on an upload find it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ThreadCheck.hpp"

// Thread: the admin thread (one per AdminSocketHandler); bound to the thread of its first
// upload, as the connection is built on another.
class ReceiveFile
{
public:
    /// Uploads of at most maxSize bytes, below a work directory made in tempDir.
    explicit ReceiveFile(uint64_t maxSize, const std::string& tempDir = std::string());
    /// Closes the output and removes the work directory: no command can reach it any more.
    ~ReceiveFile();

    ReceiveFile(const ReceiveFile&) = delete;
    ReceiveFile& operator=(const ReceiveFile&) = delete;

    /// Starts an upload of size bytes into upload directory n + 1. Refuses (false, and the
    /// receiver stays as it was) an empty name, one that is no single path component, a
    /// size of 0 or less or above the limit, a file system without room for it, and a
    /// directory or file that cannot be made.
    bool begin(const std::string& name, int64_t size);

    /// Appends the bytes, also those beyond the expected size, and returns how many were
    /// written. A failed write ends the upload (isReceiving() turns false) and removes its
    /// directory, so that no partial file is taken for an upload.
    std::size_t writeData(const char* data, std::size_t size);

    /// When the expected size has arrived: closes the output, ends receiving and returns
    /// true. A close that fails ends the upload as a failed write does.
    bool isComplete();

    bool isReceiving() const { return _receiving; }
    uint64_t getReceivedSize() const { return _receivedSize; }

    /// The current upload directory ("" before any upload).
    std::string getWorkPath() const;
    const std::string& getFileName() const { return _fileName; }
    std::string getFilePath() const { return getWorkPath() + '/' + _fileName; }

    /// Removes the current upload directory with everything in it, when it exists.
    void deleteWorkDir();

private:
    /// The work directory, made (0700) on the first upload; false when it cannot be.
    bool ensureWorkDir();
    bool hasRoomFor(uint64_t size) const;
    void closeOutput();
    void fail(const char* what, int error);

    /// Bound at the first upload.
    ThreadChecker _owner;
    const uint64_t _maxSize;
    const std::string _tempDir;
    /// Empty until the first upload.
    std::string _workDir;
    bool _receiving = false;
    uint32_t _sequence = 0;
    std::string _fileName;
    uint64_t _expectedSize = 0;
    uint64_t _receivedSize = 0;
    int _output = -1;
};
