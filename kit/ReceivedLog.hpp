// A record of every line a kit received, for tests that check what the server told the kit.
#pragma once

#include <string>

// Thread: the kit's single thread.
class ReceivedLog
{
public:
    /// Appends to "<dir>/<name>-<pid>.log"; records nothing when dir is empty.
    explicit ReceivedLog(const std::string& dir, const std::string& name = "kit");
    ~ReceivedLog();

    ReceivedLog(const ReceivedLog&) = delete;
    ReceivedLog& operator=(const ReceivedLog&) = delete;

    /// The message's first line, its credentials hidden, as one line of the file.
    void record(const std::string& message);

    /// The whole message, each newline written as "\\n", as one line of the file: a test sees
    /// which lines came in one frame.
    void recordFrame(const std::string& message);

    bool isRecording() const { return _fd >= 0; }

    /// The line as recorded: secret query values of every word hidden.
    static std::string redact(const std::string& line);

private:
    void writeLine(const std::string& line);

    int _fd;
};
