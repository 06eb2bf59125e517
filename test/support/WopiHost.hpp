// A WOPI host of our own for tests: test/support/wopi_host.py in a child process, plain HTTP
// or HTTPS, on 127.0.0.1 and a free port. Tests set files and script answers through its
// control API and read back the record of every request the host received. The process is
// killed and reaped with the object.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "Subprocess.hpp"
#include "WaitFor.hpp"

// Thread: the test's; the host serves each request on a thread of its own process.
class WopiHost
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    /// The next answer to one operation: "CheckFileInfo", "GetFile", "PUT", "PUT_RELATIVE",
    /// "RENAME_FILE", "LOCK", "UNLOCK", "REFRESH_LOCK" or "Download".
    struct Answer
    {
        Answer(std::string operation_, int status_ = 200,
                        std::optional<std::string> body_ = std::nullopt, Headers headers_ = {})
            : operation(std::move(operation_))
            , status(status_)
            , body(std::move(body_))
            , headers(std::move(headers_))
        {
        }

        std::string operation;
        int status = 200;
        /// Unset: GetFile and Download send the file's bytes, the others an empty body.
        std::optional<std::string> body;
        Headers headers;
        /// Only the requests for this file id take the answer; empty: any file.
        std::string file;
        /// The Content-Length sent instead of the body's; a larger one cuts the transfer
        /// short (the host closes the connection after the body). Negative: the body's.
        long contentLength = -1;
        /// How many requests in a row take this answer.
        int times = 1;
        /// A misbehaving host (the connection ends after each): the whole answer as raw
        /// bytes instead of status, headers and body; every byte sent alone this many seconds
        /// apart; that many spaces added to the body; such a body sent chunked.
        std::optional<std::string> wire;
        double dripSecs = 0;
        long long fillBytes = 0;
        bool chunked = false;
    };

    /// Plain HTTP.
    WopiHost()
        : WopiHost(std::string(), std::string())
    {
    }

    /// HTTPS with the certificate and its key (PEM files); an empty cert gives plain HTTP.
    WopiHost(const std::string& cert, const std::string& key)
        : _tls(!cert.empty())
        , _ssl(_tls)
        , _process(command(cert, key))
    {
        const std::string marker = "listening on port ";
        if (!_process.waitForOutput("\n"))
            throw std::runtime_error("the test WOPI host did not start: " + _process.err());
        const std::size_t at = _process.out().find(marker);
        if (at == std::string::npos)
            throw std::runtime_error("the test WOPI host said: " + _process.out());
        _port = std::stoi(_process.out().substr(at + marker.size()));
    }

    WopiHost(const WopiHost&) = delete;
    WopiHost& operator=(const WopiHost&) = delete;

    int port() const { return _port; }
    bool tls() const { return _tls; }
    /// "http://127.0.0.1:<port>" or "https://...". Another name of the loopback address
    /// ("localhost") makes the host look like a second one to a client that compares names.
    std::string baseUrl(const std::string& hostName = "127.0.0.1") const
    {
        return std::string(_tls ? "https" : "http") + "://" + hostName + ':'
               + std::to_string(_port);
    }
    /// The WOPI URI of a file (CheckFileInfo; GetFile and PutFile add "/contents").
    std::string fileUri(const std::string& id, const std::string& hostName = "127.0.0.1") const
    {
        return baseUrl(hostName) + "/wopi/files/" + id;
    }
    /// Where the host serves a document set with setDownload (a FileUrl or TemplateSource).
    std::string downloadUrl(const std::string& name,
                            const std::string& hostName = "127.0.0.1") const
    {
        return baseUrl(hostName) + "/download/" + name;
    }

    /// Forgets files, downloads, scripts, the records, the proof key and the cookies.
    void reset() { call("POST", "/_control/reset"); }

    /// The CheckFileInfo answer of the file, sent byte for byte (it need not be JSON).
    void setFileInfo(const std::string& id, const std::string& answer)
    {
        call("PUT", "/_control/files/" + id + "/info", answer);
    }
    void setFileInfo(const std::string& id, const Poco::JSON::Object& info)
    {
        setFileInfo(id, stringify(info));
    }

    /// The file's bytes. Without setFileInfo, CheckFileInfo answers BaseFileName (the id),
    /// OwnerId, UserId, UserFriendlyName, Size, UserCanWrite (true) and LastModifiedTime.
    void setContents(const std::string& id, const std::string& bytes)
    {
        call("PUT", "/_control/files/" + id + "/contents", bytes);
    }

    /// The file's bytes as the last PutFile (or setContents) left them; nullopt for no file.
    std::optional<std::string> contents(const std::string& id)
    {
        int status = 0;
        std::string bytes = call("GET", "/_control/files/" + id + "/contents", "", &status);
        if (status == 404)
            return std::nullopt;
        return bytes;
    }

    /// {"exists", "size", "sha256", "lock"}: "lock" is the lock the host holds for the file.
    Poco::JSON::Object::Ptr fileState(const std::string& id)
    {
        return parse(call("GET", "/_control/files/" + id)).extract<Poco::JSON::Object::Ptr>();
    }

    void setDownload(const std::string& name, const std::string& bytes)
    {
        call("PUT", "/_control/downloads/" + name, bytes);
    }

    /// Cookies the host sets (Set-Cookie) on every WOPI answer.
    void setCookies(const std::map<std::string, std::string>& cookies)
    {
        Poco::JSON::Object object;
        for (const auto& cookie : cookies)
            object.set(cookie.first, cookie.second);
        call("PUT", "/_control/cookies", stringify(object));
    }

    /// The proof key as discovery publishes it: Base64 of the modulus and the exponent, most
    /// significant byte first. Without an old key, X-WOPI-ProofOld is checked with this one.
    void setProofKey(const std::string& modulus, const std::string& exponent,
                     const std::string& oldModulus = std::string(),
                     const std::string& oldExponent = std::string())
    {
        Poco::JSON::Object object;
        object.set("modulus", modulus);
        object.set("exponent", exponent);
        if (!oldModulus.empty())
        {
            object.set("oldmodulus", oldModulus);
            object.set("oldexponent", oldExponent);
        }
        call("PUT", "/_control/proof-key", stringify(object));
    }

    /// The proof key as a PEM text (public, or the private key it comes from).
    void setProofKeyPem(const std::string& pem)
    {
        Poco::JSON::Object object;
        object.set("pem", pem);
        call("PUT", "/_control/proof-key", stringify(object));
    }

    void script(const Answer& answer)
    {
        Poco::JSON::Object object;
        object.set("operation", answer.operation);
        object.set("status", answer.status);
        if (answer.body)
            object.set("body", *answer.body);
        Poco::JSON::Array headers;
        for (const auto& header : answer.headers)
        {
            Poco::JSON::Array pair;
            pair.add(header.first);
            pair.add(header.second);
            headers.add(pair);
        }
        object.set("headers", headers);
        if (!answer.file.empty())
            object.set("file", answer.file);
        if (answer.contentLength >= 0)
            object.set("contentLength", answer.contentLength);
        object.set("times", answer.times);
        if (answer.wire)
            object.set("wire", *answer.wire);
        if (answer.dripSecs > 0)
            object.set("dripSecs", answer.dripSecs);
        if (answer.fillBytes > 0)
            object.set("fillBytes", static_cast<Poco::Int64>(answer.fillBytes));
        if (answer.chunked)
            object.set("chunked", true);
        call("POST", "/_control/script", stringify(object));
    }

    /// Every request the host received, oldest first: "method", "path", "query" (raw),
    /// "operation", "file", "headers" ([name, value] pairs as received), "bodyLength",
    /// "bodySha256", "proof" and "proofOld" ("valid", "invalid", "absent", or "nokey" when no
    /// key was set), "proofUrl" (the URL the proof was checked against), "scripted", "status".
    std::vector<Poco::JSON::Object::Ptr> requests(const std::string& operation = std::string())
    {
        const auto all = parse(call("GET", "/_control/requests")).extract<Poco::JSON::Array::Ptr>();
        std::vector<Poco::JSON::Object::Ptr> found;
        for (std::size_t i = 0; i < all->size(); ++i)
        {
            Poco::JSON::Object::Ptr record = all->getObject(i);
            if (operation.empty() || record->getValue<std::string>("operation") == operation)
                found.push_back(record);
        }
        return found;
    }

    /// Waits, within the limit, until the host has recorded at least count requests of the
    /// operation (any operation when empty); false when it has not.
    bool waitForRequests(const std::string& operation, std::size_t count = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return testsupport::waitFor([&]() { return requests(operation).size() >= count; }, limit);
    }

    /// Connections the host refused before reading a request, oldest first: {"kind": "tls"}
    /// for a failed handshake, {"kind": "http"} for bytes that are no HTTP request (a TLS
    /// handshake sent to a plain host, say); "detail" says more.
    std::vector<Poco::JSON::Object::Ptr> failures()
    {
        const auto all = parse(call("GET", "/_control/failures")).extract<Poco::JSON::Array::Ptr>();
        std::vector<Poco::JSON::Object::Ptr> found;
        for (std::size_t i = 0; i < all->size(); ++i)
            found.push_back(all->getObject(i));
        return found;
    }

    /// The value of the first header of that name (any case); nullopt when absent.
    static std::optional<std::string> header(const Poco::JSON::Object::Ptr& record,
                                             const std::string& name)
    {
        for (const auto& pair : headers(record))
            if (Poco::icompare(pair.first, name) == 0)
                return pair.second;
        return std::nullopt;
    }

    /// The headers of a record in the order received.
    static Headers headers(const Poco::JSON::Object::Ptr& record)
    {
        Headers list;
        const Poco::JSON::Array::Ptr array = record->getArray("headers");
        for (std::size_t i = 0; i < array->size(); ++i)
        {
            const Poco::JSON::Array::Ptr pair = array->getArray(i);
            list.emplace_back(pair->getElement<std::string>(0), pair->getElement<std::string>(1));
        }
        return list;
    }

    /// The status of a response, also one outside Poco's list (551): getStatus is inline and
    /// loads such a value as the enumeration, which the undefined-behaviour check reports.
    static int statusOf(const Poco::Net::HTTPResponse& response)
    {
        std::ostringstream head;
        response.write(head);
        const std::string line = head.str();
        const std::size_t space = line.find(' ');
        return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    }

private:
    static std::vector<std::string> command(const std::string& cert, const std::string& key)
    {
        std::vector<std::string> argv{ "/usr/bin/python3", TEST_SRC_DIR "/support/wopi_host.py" };
        if (!cert.empty())
        {
            argv.insert(argv.end(), { "--cert", cert, "--key", key });
        }
        return argv;
    }

    static std::string stringify(const Poco::JSON::Object& object)
    {
        std::ostringstream out;
        object.stringify(out);
        return out.str();
    }

    static Poco::Dynamic::Var parse(const std::string& text)
    {
        return Poco::JSON::Parser().parse(text);
    }

    /// One control request on a connection of its own; throws unless the host answers 200,
    /// or stores the status where asked.
    std::string call(const std::string& method, const std::string& path,
                     const std::string& body = std::string(), int* status = nullptr)
    {
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (_tls)
        {
            // The host's certificate is the test's business, not the control channel's.
            Poco::Net::Context::Ptr context(new Poco::Net::Context(
                Poco::Net::Context::TLS_CLIENT_USE, "", "", "", Poco::Net::Context::VERIFY_NONE));
            session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", _port, context);
        }
        else
            session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", _port);
        Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentLength(body.size());
        session->sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::string answer;
        Poco::StreamCopier::copyToString(session->receiveResponse(response), answer);
        const int code = statusOf(response);
        if (status)
            *status = code;
        else if (code != Poco::Net::HTTPResponse::HTTP_OK)
            throw std::runtime_error("test WOPI host: " + method + " " + path + " gave "
                                     + std::to_string(code) + ": " + answer);
        return answer;
    }

    /// Poco's TLS set-up, held while the control channel may use it.
    struct SslUse
    {
        explicit SslUse(bool on)
            : _on(on)
        {
            if (_on)
                Poco::Net::initializeSSL();
        }
        ~SslUse()
        {
            if (_on)
                Poco::Net::uninitializeSSL();
        }
        SslUse(const SslUse&) = delete;
        SslUse& operator=(const SslUse&) = delete;
        const bool _on;
    };

    bool _tls;
    SslUse _ssl;
    Subprocess _process;
    int _port = 0;
};
