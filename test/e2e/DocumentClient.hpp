// A browser's document WebSocket to the running server, over Poco's client: it reads frames in
// order, answers pings and keeps the text and binary frames and the close frame it got.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/URI.h>

namespace document_e2e
{
using Clock = std::chrono::steady_clock;

/// The request path of a document's WebSocket.
inline std::string documentPath(const std::string& docUri)
{
    std::string encoded;
    Poco::URI::encode(docUri, ":/?#[]@!$&'()*+,;=%", encoded);
    return "/zorv/" + encoded + "/ws";
}

// Thread: the one thread that made it.
class DocumentClient
{
public:
    /// Upgrades at once; status() says how it was answered (101 when it worked). The query,
    /// with its "?", follows the path (a browser sends the WOPISrc there).
    DocumentClient(int port, const std::string& docUri, const std::string& query = std::string())
        : _session("127.0.0.1", static_cast<Poco::UInt16>(port))
        , _status(0)
        , _closeCode(-1)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, documentPath(docUri) + query,
                                       Poco::Net::HTTPRequest::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        try
        {
            _ws = std::make_unique<Poco::Net::WebSocket>(_session, request, response);
        }
        catch (const Poco::Exception&)
        {
        }
        _status = static_cast<int>(response.getStatus());
    }

    int status() const { return _status; }
    bool connected() const { return _ws != nullptr; }

    /// The next text frame, or empty when none came in time or the connection closed.
    std::string nextText(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (_ws && _closeCode < 0 && Clock::now() < deadline)
        {
            const int opcode = readFrame(deadline);
            if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT)
                return _received.back();
            if (opcode < 0)
                return std::string();
        }
        return std::string();
    }

    /// Reads until a text frame starts with prefix; empty when none came in time.
    std::string waitText(const std::string& prefix,
                         std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline && _closeCode < 0)
        {
            const std::string text = nextText(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (text.compare(0, prefix.size(), prefix) == 0 && !text.empty())
                return text;
        }
        return std::string();
    }

    /// Reads until the server's close frame; its code, or -1 when none came in time (0 when
    /// the connection ended without a status).
    int waitClose(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (_ws && _closeCode < 0 && Clock::now() < deadline)
            nextText(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        return _closeCode;
    }

    /// Reads until a binary frame starts with prefix (the first one not taken before); empty
    /// when none came in time.
    std::string waitBinary(const std::string& prefix,
                           std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        for (;;)
        {
            while (_binaryTaken < _binary.size())
            {
                const std::string& frame = _binary[_binaryTaken++];
                if (frame.compare(0, prefix.size(), prefix) == 0)
                    return frame;
            }
            if (Clock::now() >= deadline || _closeCode >= 0 || !_ws)
                return std::string();
            // Back as soon as any frame came: a batch's last binary frame is not followed by
            // a text one to wait for.
            if (readFrame(deadline) < 0)
                return std::string();
        }
    }

    /// Every binary frame read so far, in order.
    const std::vector<std::string>& binaryReceived() const { return _binary; }

    const std::string& closeReason() const { return _closeReason; }
    /// Every text frame read so far, in order.
    const std::vector<std::string>& received() const { return _received; }

    void send(const std::string& text)
    {
        _ws->sendFrame(text.data(), static_cast<int>(text.size()));
    }

    /// Leaves as a browser does: a normal close frame.
    void leave()
    {
        try
        {
            _ws->shutdown(Poco::Net::WebSocket::WS_NORMAL_CLOSE);
        }
        catch (const Poco::Exception&)
        {
        }
    }

private:
    /// Reads one frame, keeping it where it belongs (pings are answered); its opcode, or -1
    /// when none came by the deadline or the connection ended.
    int readFrame(Clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        _ws->setReceiveTimeout(Poco::Timespan(std::max<long>(1, left.count()) * 1000));
        // Allocated once: a fresh zeroed buffer a frame costs more than reading the frame.
        if (_buffer.empty())
            _buffer.resize(MaxFrameSize);
        int flags = 0;
        int n = 0;
        try
        {
            n = _ws->receiveFrame(_buffer.data(), static_cast<int>(_buffer.size()), flags);
        }
        catch (const Poco::TimeoutException&)
        {
            return -1;
        }
        catch (const Poco::Exception&)
        {
            _closeCode = 0;
            return -1;
        }
        const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
        if (n <= 0 && opcode != Poco::Net::WebSocket::FRAME_OP_CLOSE)
        {
            _closeCode = 0;
            return -1;
        }
        if (opcode == Poco::Net::WebSocket::FRAME_OP_PING)
            _ws->sendFrame(_buffer.data(), n,
                           Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_PONG);
        else if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE)
        {
            _closeCode = n >= 2 ? ((static_cast<unsigned char>(_buffer[0]) << 8)
                                   | static_cast<unsigned char>(_buffer[1]))
                                : 0;
            _closeReason = n > 2 ? std::string(_buffer.data() + 2, n - 2) : std::string();
        }
        else if (opcode == Poco::Net::WebSocket::FRAME_OP_BINARY)
            _binary.emplace_back(_buffer.data(), n);
        else if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT)
            _received.emplace_back(_buffer.data(), n);
        return opcode;
    }

    static constexpr std::size_t MaxFrameSize = 1024 * 1024;

    Poco::Net::HTTPClientSession _session;
    std::unique_ptr<Poco::Net::WebSocket> _ws;
    int _status;
    int _closeCode;
    std::string _closeReason;
    std::vector<std::string> _received;
    std::vector<std::string> _binary;
    std::size_t _binaryTaken = 0;
    std::vector<char> _buffer;
};
} // namespace document_e2e
