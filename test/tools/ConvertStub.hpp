// A stand-in for the server's convert-to endpoint: records each request, answers by the
// uploaded file's name and counts how many requests it holds at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "../support/FreePort.hpp"

namespace convert_stub
{
// Thread: any; a value.
struct FilePart
{
    std::string name;
    std::string filename;
    std::string mediaType;
    std::string content;
};

// Thread: any; a value.
struct Request
{
    std::string method;
    std::string uri;
    std::map<std::string, std::string> fields;
    std::vector<FilePart> files;
};

/// What the stub answers a converted file with.
inline std::string converted(const std::string& format, const std::string& filename,
                             const std::string& content)
{
    return "converted to " + format + ": " + filename + '\n' + content;
}

// Thread: the connection thread that parses one request.
class PartRecorder : public Poco::Net::PartHandler
{
public:
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override
    {
        FilePart part;
        std::string disposition;
        Poco::Net::NameValueCollection parameters;
        Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""),
                                                  disposition, parameters);
        part.name = parameters.get("name", "");
        part.filename = parameters.get("filename", "");
        part.mediaType = header.get("Content-Type", "");
        part.content.assign(std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>());
        files.push_back(part);
    }

    std::vector<FilePart> files;
};

// Thread: made on the test's thread, answers on the server's connection threads; the record
// and the counts are guarded by _mutex.
class Server
{
public:
    /// Each request is held until gate requests were in at once (or ten seconds passed), then
    /// a little longer, so requests that may overlap do. A gate of 0 holds nothing.
    explicit Server(unsigned gate = 0)
        : _gate(gate)
        , _pool(2, 32)
    {
        const int port = testsupport::freePort();
        if (port == 0)
            throw std::runtime_error("no free port");
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), 64);
        _port = port;
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        params->setMaxThreads(30);
        _server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), _pool, socket,
                                                          params);
        _server->start();
    }

    ~Server()
    {
        _server->stopAll(true);
        _pool.joinAll();
    }

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return _port; }
    std::string uri() const { return "http://127.0.0.1:" + std::to_string(_port); }

    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _requests;
    }

    /// The most requests it held at once.
    unsigned maxConcurrent() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _max;
    }

private:
    // Thread: a connection thread.
    class Handler : public Poco::Net::HTTPRequestHandler
    {
    public:
        explicit Handler(Server& server)
            : _server(server)
        {
        }

        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override
        {
            _server.answer(request, response);
        }

    private:
        Server& _server;
    };

    // Thread: the server's accepting thread.
    class Factory : public Poco::Net::HTTPRequestHandlerFactory
    {
    public:
        explicit Factory(Server& server)
            : _server(server)
        {
        }

        Poco::Net::HTTPRequestHandler*
        createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(_server);
        }

    private:
        Server& _server;
    };

    void answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
    {
        Request record;
        record.method = request.getMethod();
        record.uri = request.getURI();
        // Read whole first: the form reader would wait for more after a chunked body's end.
        std::istringstream whole(std::string(std::istreambuf_iterator<char>(request.stream()),
                                               std::istreambuf_iterator<char>()));
        PartRecorder parts;
        Poco::Net::HTMLForm form(request, whole, parts);
        for (const auto& field : form)
            record.fields[field.first] = field.second;
        record.files = parts.files;
        hold(record);

        const std::string filename = record.files.empty() ? "" : record.files[0].filename;
        const std::string content = record.files.empty() ? "" : record.files[0].content;
        if (filename.rfind("refused", 0) == 0)
        {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.send() << "refused";
            return;
        }
        const std::string body = converted(form.get("format", ""), filename, content);
        response.setContentType("application/octet-stream");
        if (filename.rfind("cut", 0) == 0)
        {
            // Promises more than it sends, then closes.
            response.setContentLength(body.size() + 100);
            response.send() << body;
            return;
        }
        response.setContentLength(body.size());
        response.send() << body;
    }

    void hold(const Request& record)
    {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _requests.push_back(record);
            ++_current;
            _max = std::max(_max, _current);
            if (_current >= _gate)
                _gateOpen = true;
            _changed.notify_all();
            _changed.wait_for(lock, std::chrono::seconds(10), [this] { return _gateOpen; });
        }
        if (_gate > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(_mutex);
        --_current;
    }

    const unsigned _gate;
    int _port = 0;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Request> _requests;
    unsigned _current = 0;
    unsigned _max = 0;
    bool _gateOpen = false;
    Poco::ThreadPool _pool;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
};
} // namespace convert_stub
