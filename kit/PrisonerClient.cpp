/*
 * Speaks the client side of HTTP upgrade and WebSocket over a blocking unix socket. The calls go
 * in order: connect(), sendUpgrade(), waitUpgrade(), then messages in both directions. Received
 * bytes gather in _in; waitUpgrade() cuts the answer head off its front, and popMessage() cuts off
 * one frame after another and collects fragments in _message until a final one. receive()
 * alternates between popMessage() and waiting for more bytes. Frames go out through sendFrame(),
 * including the replies that popMessage() sends by itself.
 */
#include "PrisonerClient.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AbstractAddress.hpp"
#include "FdPassing.hpp"
#include "WebSocketFrame.hpp"

namespace
{
// Makes a well-formed base64 text directly, without encoding bytes. 21 characters carry 126 of the
// 128 bits; the last two bits sit in the 22nd, whose other four must be zero, and "A" stands for
// zero.
std::string makeKey()
{
    static const char Base64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device rd;
    std::string key;
    for (int i = 0; i < 21; ++i)
        key += Base64[rd() % 64];
    // 16 random bytes encode to 22 characters and two pad characters.
    key += "A==";
    return key;
}
} // namespace

PrisonerClient::~PrisonerClient()
{
    close();
}

void PrisonerClient::close()
{
    _thread.check("the prisoner client");
    if (_fd >= 0)
        ::close(_fd);
    // Marks the client as closed, so a second call, such as the destructor's, does not close a
    // number that the system may have given to another file.
    _fd = -1;
}

bool PrisonerClient::connect(const std::string& abstractName)
{
    _thread.check("the prisoner client");
    close();
    struct sockaddr_un addr;
    if (abstractName.empty() || !AbstractAddress::make(abstractName, addr))
        return false;

    _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0)
        return false;
    // The length is that of the whole structure: the kernel compares abstract names over the full
    // length given, trailing zeros included, so the listener has to be bound in the same way.
    if (::connect(_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        close();
        return false;
    }
    return true;
}

bool PrisonerClient::writeAll(const char* data, std::size_t len)
{
    _thread.check("the prisoner client");
    while (len > 0)
    {
        // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise
        // SIGPIPE, which ends the process by default. send() may take only part of the data, so
        // the loop goes on from there. After a failure some bytes may already be out, and the
        // stream cannot be resumed at a frame boundary.
        const ssize_t n = ::send(_fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= n;
    }
    return true;
}

bool PrisonerClient::sendUpgrade(const std::string& pathAndQuery, int fdToPass)
{
    _thread.check("the prisoner client");
    const std::string request = "GET " + pathAndQuery +
                                " HTTP/1.1\r\n"
                                "Host: prisoner\r\n"
                                "Connection: Upgrade\r\n"
                                "Upgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: " +
                                makeKey() + "\r\n\r\n";

    const ssize_t sent = FdPassing::sendWithFd(_fd, request.data(), request.size(), fdToPass);
    if (sent <= 0)
        return false;
    // The descriptor went with the first byte; the rest, if any, follows plainly.
    return writeAll(request.data() + sent, request.size() - sent);
}

std::size_t PrisonerClient::findHeadEnd(const std::vector<char>& buffer)
{
    static const char Terminator[] = "\r\n\r\n";
    // Written as i + 4 <= size because size - 4 would wrap around for a buffer of fewer than four
    // bytes. The result counts the terminator, so a head found is at least 4 and 0 can mean none.
    for (std::size_t i = 0; i + 4 <= buffer.size(); ++i)
    {
        if (std::memcmp(buffer.data() + i, Terminator, 4) == 0)
            return i + 4;
    }
    return 0;
}

int PrisonerClient::parseStatus(const std::vector<char>& head)
{
    // "HTTP/1.1 101 ..."
    const std::string line(head.begin(), head.end());
    if (line.compare(0, 5, "HTTP/") != 0)
        return 0;
    const std::size_t space = line.find(' ');
    // In "HTTP/1.1 101" the space is at 8 and the digits at 9 to 11, so at least 12 characters are
    // needed. The loop then builds 1, 10, 101.
    if (space == std::string::npos || space + 4 > line.size())
        return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i)
    {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

bool PrisonerClient::readAvailable()
{
    _thread.check("the prisoner client");
    // One read of at most 16 KiB; what is left stays in the socket for the next poll. The socket
    // is blocking, so a call with nothing to read would wait here, past any time-out of the
    // caller.
    char buf[16384];
    ssize_t n;
    do
        n = ::read(_fd, buf, sizeof(buf));
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return false;
    _in.insert(_in.end(), buf, buf + n);
    return true;
}

bool PrisonerClient::waitUpgrade(int timeoutMs, int* status)
{
    _thread.check("the prisoner client");
    // A fixed deadline, so an answer trickling in byte by byte cannot stretch the wait. Unlike in
    // receive(), a negative time-out does not wait for ever: it fails at once unless the head is
    // already buffered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t headSize = 0;
    // No frame is looked at before the whole head is here.
    while ((headSize = findHeadEnd(_in)) == 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        struct pollfd pfd = { _fd, POLLIN, 0 };
        const int rc = ::poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || !readAvailable())
            return false;
    }

    const std::vector<char> head(_in.begin(), _in.begin() + headSize);
    // Only the head goes, whatever its status, so that _in now begins with the first frame for
    // popMessage(). *status is written only from here on; after a time-out or a read error it
    // keeps the caller's value.
    _in.erase(_in.begin(), _in.begin() + headSize);
    const int code = parseStatus(head);
    if (status)
        *status = code;
    return code == 101;
}

bool PrisonerClient::sendFrame(unsigned char opcode, const char* data, std::size_t len)
{
    if (_fd < 0)
        return false;
    std::random_device rd;
    unsigned char mask[4];
    // WebSocket requires a client to mask each frame with a fresh, unpredictable key.
    for (unsigned char& byte : mask)
        byte = static_cast<unsigned char>(rd());
    std::vector<char> frame;
    WebSocketFrame::encode(frame, opcode, data, len, mask);
    return writeAll(frame.data(), frame.size());
}

bool PrisonerClient::sendText(const std::string& text)
{
    return sendFrame(static_cast<unsigned char>(WSOpCode::Text), text.data(), text.size());
}

void PrisonerClient::sendClose(unsigned short status)
{
    if (_closeSent)
        return;
    // Set before sending, so the close frame goes out at most once: when the server answers ours,
    // popMessage() calls this again and nothing is sent. The socket itself stays open.
    _closeSent = true;
    // The status travels high byte first: 1000 is 0x03E8, sent as 03 and E8.
    const char payload[2] = { static_cast<char>(status >> 8), static_cast<char>(status & 0xff) };
    sendFrame(static_cast<unsigned char>(WSOpCode::Close), payload, sizeof(payload));
}

bool PrisonerClient::popMessage(std::string& message, bool& closed)
{
    _thread.check("the prisoner client");
    closed = false;
    for (;;)
    {
        // Control frames are bounded on their own; a message's fragments share the limit.
        const uint64_t room = _maxMessageSize - std::min<uint64_t>(_message.size(), _maxMessageSize);
        WebSocketFrame::Header header;
        const WebSocketFrame::Status status = WebSocketFrame::decode(
            _in.data(), _in.size(), std::max<uint64_t>(room, 125), header);
        // The decoder is given at least 125, the largest control payload, so a ping still passes
        // when little room is left. With a limit of 100 and 70 bytes gathered, room is 30: a text
        // frame of 31 gets past the decoder's limit and is caught by the second test.
        if (status == WebSocketFrame::Status::TooBig
            || (!header.isControl() && header.payloadLength > room))
        {
            closed = true;
            return false;
        }
        if (status != WebSocketFrame::Status::Complete)
            return false;

        std::vector<char> payload;
        WebSocketFrame::appendPayload(header, _in.data(), payload);
        // The frame is removed before it is acted on, so each continue below starts at the next
        // one. The payload had to be copied first, as it lay in _in.
        _in.erase(_in.begin(), _in.begin() + header.headerSize + header.payloadLength);

        switch (static_cast<WSOpCode>(header.opcode))
        {
            case WSOpCode::Ping:
                sendFrame(static_cast<unsigned char>(WSOpCode::Pong), payload.data(),
                          payload.size());
                continue;
            case WSOpCode::Pong:
                continue;
            case WSOpCode::Close:
                if (payload.size() >= 2)
                    _closeStatus = static_cast<unsigned short>(
                        (static_cast<unsigned char>(payload[0]) << 8)
                        | static_cast<unsigned char>(payload[1]));
                // The reply carries 1000 whatever status the server gave.
                sendClose(1000);
                closed = true;
                return false;
            default:
                break;
        }

        // Text, binary and continuation frames all end up here, and the caller is not told which
        // kind it was. Control frames between fragments leave _message alone, and an unfinished
        // message stays there for a later call.
        _message.insert(_message.end(), payload.begin(), payload.end());
        if (!header.fin)
            continue;
        message.assign(_message.begin(), _message.end());
        _message.clear();
        return true;
    }
}

PrisonerClient::Event PrisonerClient::receive(std::string& message, int timeoutMs)
{
    _thread.check("the prisoner client");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        bool closed = false;
        // Buffered frames come before the poll: some may have arrived together with the upgrade
        // answer, and poll() knows nothing of bytes already read.
        if (popMessage(message, closed))
            return Event::Message;
        if (closed)
            return Event::Closed;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Past the deadline the socket is still looked at once: a time-out of 0 reads what
        // has come.
        struct pollfd pfd = { _fd, POLLIN, 0 };
        // A negative number would make poll() wait for ever, so time left below zero is raised to
        // 0 and only a negative timeoutMs gives -1.
        const int rc =
            ::poll(&pfd, 1, timeoutMs < 0 ? -1 : static_cast<int>(std::max<long long>(left, 0)));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return Event::Closed;
        if (rc == 0)
            return Event::Timeout;
        if (!readAvailable())
            return Event::Closed;
    }
}
