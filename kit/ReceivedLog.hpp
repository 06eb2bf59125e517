// A record of every line a kit received, for tests that check what the server told the kit.
#pragma once

#include <string>

// Thread: the kit's single thread.
class ReceivedLog
{
public:
    /// Appends to "<dir>/kit-<pid>.log"; records nothing when dir is empty.
    explicit ReceivedLog(const std::string& dir);
    ~ReceivedLog();

    ReceivedLog(const ReceivedLog&) = delete;
    ReceivedLog& operator=(const ReceivedLog&) = delete;

    /// The message's first line, its credentials hidden, as one line of the file.
    void record(const std::string& message);

    bool isRecording() const { return _fd >= 0; }

    /// The line as recorded: secret query values of every word hidden.
    static std::string redact(const std::string& line);

private:
    int _fd;
};
