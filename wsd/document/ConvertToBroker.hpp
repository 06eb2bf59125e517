// The document broker of one conversion over HTTP: loads the upload in a batch kit, asks the
// kit to save it in the target format, and answers on the request's connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "DocumentBroker.hpp"

class ClientSession;
class SocketDisposition;
class StreamSocket;

// Thread: made and started on the dispatcher's thread under DocBrokersMutex; afterwards the
// broker thread's, except dispose (housekeeping, under DocBrokersMutex) and the atomic count.
// _pendingSocket is written before the broker thread starts and read only on it.
class ConvertToBroker final : public DocumentBroker
{
public:
    ConvertToBroker(const std::string& uploadPath, const Poco::URI& uriPublic,
                    const std::string& docKey, const std::string& format,
                    const std::string& filterOptions);
    ~ConvertToBroker() override;

    /// Dispatcher thread, after the broker is registered: makes the conversion session and
    /// sets the disposition to move the socket to the broker; false when no session was made.
    bool startConversion(SocketDisposition& disposition, const std::string& id);

    /// Broker thread: the kit loaded the upload; asks it to save in the target format.
    void setLoaded() override;
    /// Housekeeping: the upload and its directory go, and the broker leaves the count.
    void dispose() override;

    /// The upload file, then its directory when that is empty; never throws.
    static void removeFile(const std::string& path);
    /// Conversion brokers that exist and were not disposed of.
    static std::size_t getInstanceCount() { return InstanceCount; }

    /// The kit's save request for a public URI: "saveas url=... format=... options=...".
    static std::string saveAsRequest(const Poco::URI& uriPublic, const std::string& format,
                                     const std::string& filterOptions,
                                     const std::string& jailPrefix);

protected:
    void serveDocument() override;
    void lifeLimitReached() override;

private:
    /// Broker thread: the socket joins the poll, the session is admitted and loads the upload.
    void adopt(const std::shared_ptr<StreamSocket>& socket);
    /// Broker thread: an error status on a connection the session never answered, then closed.
    void answerUnadopted(int status, const std::string& kind);
    void releaseUpload();

    static std::atomic<std::size_t> InstanceCount;

    const std::string _format;
    const std::string _filterOptions;
    std::shared_ptr<ClientSession> _clientSession;
    /// The request's connection until the broker thread adopts it.
    std::shared_ptr<StreamSocket> _pendingSocket;
    /// The upload path; cleared once it was removed.
    std::string _uploadPath;
    std::atomic<bool> _disposed;
};
