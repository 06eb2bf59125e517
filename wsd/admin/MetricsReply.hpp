// The connection of one metrics answer while the admin poll writes it out: the whole answer,
// then an orderly close; whatever the client sends meanwhile is dropped.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ProtocolHandler.hpp"

// Thread: the poll thread of its socket (the admin thread).
class MetricsReply final : public SimpleSocketHandler
{
public:
    /// A client that takes longer than this to read the answer loses it.
    static constexpr std::chrono::seconds WriteTimeout{ 30 };

    MetricsReply(std::string answer, Socket::TimePoint now);

    void onConnect(const std::shared_ptr<StreamSocket>& socket) override;
    void handleIncomingMessage(SocketDisposition& disposition) override;
    int getPollEvents(Socket::TimePoint now, int64_t& timeoutMaxMicroS) override;
    void checkTimeout(Socket::TimePoint now) override;
    void performWrites() override;

private:
    std::weak_ptr<StreamSocket> _socket;
    std::string _answer;
    bool _queued;
    const Socket::TimePoint _deadline;
};
