// The child's end of a prisoner connection: an abstract unix socket, one upgrade request
// (optionally passing a descriptor with it), then WebSocket frames. Blocking, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ThreadCheck.hpp"

// Thread: the one that made it (checked by _thread).
class PrisonerClient
{
public:
    enum class Event
    {
        Message,
        Timeout,
        Closed
    };

    PrisonerClient() = default;
    ~PrisonerClient();

    PrisonerClient(const PrisonerClient&) = delete;
    PrisonerClient& operator=(const PrisonerClient&) = delete;

    /// Connects with the full, zero-padded abstract address.
    bool connect(const std::string& abstractName);

    /// The whole upgrade request in one sendmsg, with fdToPass (when not -1) beside it.
    bool sendUpgrade(const std::string& pathAndQuery, int fdToPass = -1);

    /// Waits for the complete answer head; true for 101. Frames after it stay buffered.
    bool waitUpgrade(int timeoutMs, int* status = nullptr);

    bool sendText(const std::string& text);
    /// Our close frame with the status.
    void sendClose(unsigned short status);

    /// The largest message taken, fragments together; a bigger one ends the connection.
    void setMaxMessageSize(uint64_t bytes) { _maxMessageSize = bytes; }

    /// The next complete text or binary message. Pings are answered, a close is echoed. A
    /// time-out of 0 reads what is there without waiting; -1 waits for ever.
    Event receive(std::string& message, int timeoutMs);

    /// The status of the server's close frame; 0 before one came, or when it gave none.
    unsigned short closeStatus() const { return _closeStatus; }

    /// A message already buffered, without reading; false when none.
    bool popMessage(std::string& message, bool& closed);
    /// Reads what is there after poll said readable; false at end of stream or error.
    bool readAvailable();

    int getFD() const { return _fd; }
    void close();

    /// A complete head at the front of buffer: its size, else 0.
    static std::size_t findHeadEnd(const std::vector<char>& buffer);
    /// The status code of an HTTP answer's first line, 0 when it has none.
    static int parseStatus(const std::vector<char>& head);

private:
    bool sendFrame(unsigned char opcode, const char* data, std::size_t len);
    bool writeAll(const char* data, std::size_t len);

    int _fd = -1;
    std::vector<char> _in;
    std::vector<char> _message;
    uint64_t _maxMessageSize = uint64_t(257) * 1024 * 1024;
    bool _closeSent = false;
    /// The status of the server's close frame; 0 before one came (or when it had none).
    unsigned short _closeStatus = 0;
    /// The thread that made the client; it alone talks through it.
    ThreadChecker _thread;
};
