// The long-poll proxy transport of a client session: the session's messages leave as proxy
// records in the replies to the client's "wait" requests, the client's records arrive in the
// bodies of its other requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include "ProtocolHandler.hpp"
#include "ProxyRecord.hpp"

class StreamSocket;

// Thread: the broker thread of its session; every connection carrying it is in that poll.
class ProxyProtocolHandler : public ProtocolHandlerInterface
{
public:
    using Clock = std::chrono::steady_clock;

    /// At most this many "wait" connections are parked; a newer one sends off the oldest.
    static constexpr std::size_t MaxParked = 16;
    /// A parked "wait" is answered empty after this long, so no connection waits for ever.
    static constexpr std::chrono::seconds WaitLimit{ 30 };
    /// Records waiting for a "wait" take at most this many bytes; the session keeps the rest
    /// in its own bounded queue.
    static constexpr std::size_t MaxQueuedBytes = 16 * 1024 * 1024;
    /// The largest payload a client's record may carry.
    static constexpr std::uint64_t MaxRecordPayload = 16 * 1024 * 1024;

    ProxyProtocolHandler();
    ~ProxyProtocolHandler() override;

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    void checkTimeout(Socket::TimePoint now) override;
    void performWrites() override;
    void onDisconnect() override {}

    int sendTextMessage(const char* data, std::size_t len, bool flush = false) const override;
    int sendBinaryMessage(const char* data, std::size_t len, bool flush = false) const override;
    void shutdown(bool goingAway = false, const std::string& statusMessage = std::string()) override;
    void getIOStats(uint64_t& sent, uint64_t& recv) override;
    void dumpState(std::ostream&) override {}

    /// A "wait" (waiting) or respond request on the connection.
    void handleRequest(bool waiting, const std::shared_ptr<StreamSocket>& socket);
    /// The client said "close": its session learns that the client has gone.
    void notifyDisconnected();
    void dumpProxyState(std::ostream& os);

    /// Replies of the transport; the date as an HTTP date.
    static std::string dataReplyHeader(std::size_t length, const std::string& date);
    static std::string emptyReply(const std::string& date);

    std::uint64_t lastReceivedSerial() const { return _decoder.lastReceivedSerial(); }
    std::size_t parkedCount() const { return _outSockets.size(); }
    std::size_t queuedCount() const { return _writeQueue.size(); }

private:
    struct Parked
    {
        std::weak_ptr<StreamSocket> socket;
        Clock::time_point since;
    };

    int sendMessage(const char* data, std::size_t len, bool text, bool flush) const;
    /// True when the whole body was well-formed records.
    bool parseEmitIncoming(const std::shared_ptr<StreamSocket>& socket);
    /// True when a data reply was written.
    bool flushQueueTo(const std::shared_ptr<StreamSocket>& socket) const;
    std::shared_ptr<StreamSocket> popOutSocket() const;
    /// Takes at most one message from the session; true when records are queued.
    bool slurpHasMessages() const;
    void park(const std::shared_ptr<StreamSocket>& socket, Clock::time_point now);

    // The interface's sends are const; they still queue records.
    mutable std::deque<std::string> _writeQueue;
    mutable std::size_t _queuedBytes;
    mutable std::deque<Parked> _outSockets;
    mutable std::uint64_t _outSerial;
    ProxyRecord::Decoder _decoder;
};
