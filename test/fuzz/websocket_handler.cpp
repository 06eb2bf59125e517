// The WebSocket handler's input: frames (and, for a client, the upgrade answer before them)
// arriving on a connection, as the socket poll hands them over. Every input is read twice,
// at once and in pieces: messages, answers and the connection's fate must agree. What we
// send back must be well-formed frames.
// Input: one byte choosing client or server, masking, the message limit and (for a server)
// whether text must be UTF-8, one byte giving
// the piece size (0: everything at once), then the bytes the peer sends.
// libFuzzer: -max_len=65536
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "FuzzSupport.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "Utf8.hpp"
#include "WebSocketFrame.hpp"
#include "WebSocketHandler.hpp"

namespace
{
class RecordingHandler : public WebSocketHandler
{
public:
    using WebSocketHandler::WebSocketHandler;

    void handleMessage(const std::vector<char>& data) override
    {
        FUZZ_CHECK(data.size() <= WebSocketHandler::MaxMessageSize);
        messages.emplace_back(data.begin(), data.end());
    }

    std::vector<std::string> messages;
};

struct Mode
{
    bool client = false;
    bool masking = false;
    bool upgraded = true;
    bool textIsUtf8 = false;
};

/// What one connection made of the bytes.
struct Outcome
{
    std::vector<std::string> messages;
    /// "opcode:payload" of every frame we sent.
    std::vector<std::string> sent;
    bool closed = false;

    bool operator==(const Outcome& other) const
    {
        return messages == other.messages && closed == other.closed
               && withoutPongs(sent) == withoutPongs(other.sent)
               && lastPong(sent) == lastPong(other.sent);
    }

    // A pong replaces an unsent one, so batching sets the count: the last pong and the rest agree.
    static std::vector<std::string> withoutPongs(const std::vector<std::string>& frames)
    {
        std::vector<std::string> kept;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(kept),
                     [](const std::string& frame) { return !isPong(frame); });
        return kept;
    }

    static std::string lastPong(const std::vector<std::string>& frames)
    {
        const auto last = std::find_if(frames.rbegin(), frames.rend(), isPong);
        return last == frames.rend() ? std::string() : *last;
    }

    static bool isPong(const std::string& frame) { return frame.rfind(PongPrefix, 0) == 0; }

    static const std::string PongPrefix;
};

const std::string Outcome::PongPrefix = std::to_string(static_cast<int>(WSOpCode::Pong)) + ':';

/// Decodes what we wrote to the peer; anything but whole, bounded frames is a finding.
std::vector<std::string> sentFrames(const std::string& wire, bool masking, bool textIsUtf8)
{
    std::vector<std::string> frames;
    std::size_t pos = 0;
    while (pos < wire.size())
    {
        WebSocketFrame::Header header;
        FUZZ_CHECK(WebSocketFrame::decode(wire.data() + pos, wire.size() - pos, UINT64_MAX,
                                          header) == WebSocketFrame::Status::Complete);
        FUZZ_CHECK(header.fin && header.masked == masking);
        if (header.isControl())
            FUZZ_CHECK(header.payloadLength <= 125);
        std::vector<char> payload;
        WebSocketFrame::appendPayload(header, wire.data() + pos, payload);
        // Close reasons are UTF-8 on every connection, text on a browser's.
        if (header.opcode == static_cast<unsigned char>(WSOpCode::Close) && payload.size() > 2)
            FUZZ_CHECK(Utf8::isValid(payload.data() + 2, payload.size() - 2));
        if (textIsUtf8 && header.opcode == static_cast<unsigned char>(WSOpCode::Text))
            FUZZ_CHECK(Utf8::isValid(payload.data(), payload.size()));
        frames.push_back(std::to_string(header.opcode) + ':' +
                         std::string(payload.begin(), payload.end()));
        pos += header.headerSize + header.payloadLength;
    }
    return frames;
}

Outcome run(const Mode& mode, const std::string& bytes, std::size_t pieceSize)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        Fuzz::fail(__FILE__, __LINE__, "socketpair");
    auto handler = std::make_shared<RecordingHandler>(mode.client, mode.masking);
    if (mode.client)
        handler->setClientKey("dGhlIHNhbXBsZSBub25jZQ==");
    handler->setTextIsUtf8(mode.textIsUtf8);
    auto socket = StreamSocket::create(fds[0], mode.client, handler);
    if (mode.upgraded)
        socket->setWebSocket();

    Outcome outcome;
    std::string wire;
    char buf[4096];
    const auto poll = [&]()
    {
        SocketDisposition disposition(socket);
        socket->handlePoll(disposition, std::chrono::steady_clock::now(), POLLIN | POLLOUT);
        outcome.closed = disposition.isClosed();
        ssize_t n;
        while ((n = ::read(fds[1], buf, sizeof(buf))) > 0)
            wire.append(buf, n);
    };
    for (std::size_t pos = 0; pos < bytes.size() && !outcome.closed; pos += pieceSize)
    {
        // Through the kernel, as the peer would: once we shut the connection down, what the
        // peer sends later is never read.
        const std::size_t count = std::min(pieceSize, bytes.size() - pos);
        if (::send(fds[1], bytes.data() + pos, count, MSG_NOSIGNAL) != static_cast<ssize_t>(count))
            break;
        poll();
    }
    // The poll that notices a connection we shut down.
    if (!outcome.closed)
        poll();

    // A client that was never upgraded writes nothing; the upgraded ones only frames.
    if (socket->isWebSocket() || !wire.empty())
        outcome.sent = sentFrames(wire, mode.masking, mode.textIsUtf8);
    outcome.messages = handler->messages;
    socket.reset();
    ::close(fds[1]);
    return outcome;
}

/// Restores the message limit when a run ends.
struct Limit
{
    explicit Limit(uint8_t choice)
    {
        static const uint64_t Sizes[] = { uint64_t(256) * 1024 * 1024, 300, 0, 126 };
        WebSocketHandler::MaxMessageSize = Sizes[choice % 4];
    }
    ~Limit() { WebSocketHandler::MaxMessageSize = saved; }
    const uint64_t saved = WebSocketHandler::MaxMessageSize;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t choice = input.take();
    const std::size_t pieceSize = input.take();
    const std::string bytes = input.rest();

    Mode mode;
    mode.client = choice & 1;
    mode.masking = choice & 2;
    mode.upgraded = !mode.client || (choice & 4);
    mode.textIsUtf8 = !mode.client && (choice & 0x20);
    const Limit limit(choice >> 3);

    const Outcome whole = run(mode, bytes, std::max<std::size_t>(bytes.size(), 1));
    if (pieceSize != 0)
        FUZZ_CHECK(whole == run(mode, bytes, pieceSize));
    return 0;
}
