// What every conversion broker does: loads a local file in a batch kit, saves it in the target
// format and answers on the requester's connection. A conversion never stores its document:
// its source is a temporary copy that goes when the broker is disposed of.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "DocumentBroker.hpp"

class ClientSession;
class StreamSocket;

// Thread: made on a request thread; afterwards the broker thread's, except dispose
// (housekeeping, after the thread has ended). _pendingSocket and the session are set before the
// broker thread starts and then used only on it.
class ConversionBroker : public DocumentBroker
{
public:
    /// Where conversions keep their sources, one private directory each.
    static const char* const SourceRoot;

    /// Told once, on the broker thread, how the request was answered: the HTTP status, and the
    /// error kind (empty for a converted file).
    using AnswerObserver = std::function<void(int status, const std::string& errorKind)>;

    ConversionBroker(const std::string& sourcePath, const Poco::URI& uriPublic,
                     const std::string& docKey, const std::string& format,
                     const std::string& filterOptions);
    ~ConversionBroker() override;

    /// A new private directory below the root (made 0700 when missing, and checked to be
    /// private first); throws Poco::FileException when either cannot be had.
    static std::string makeSourceDirectory(const std::string& root = SourceRoot);

    /// The file, then its directory when that is empty; failures are logged, never thrown.
    static void removeFile(const std::string& path);

    /// A format goes into the kit's save line and names the output's extension: 1 to
    /// maxLength letters, digits, '-' and '_'.
    static bool isSafeFormat(const std::string& format, std::size_t maxLength);

    /// The kit's save request for a public URI: "saveas url=... format=... options=...".
    static std::string saveAsRequest(const Poco::URI& uriPublic, const std::string& format,
                                     const std::string& filterOptions,
                                     const std::string& jailPrefix);

    /// "per_document.limit_convert_secs" (100 when unreadable), read once per process.
    static std::int64_t conversionLimitSecs();

    /// Housekeeping: the source and its directory go. Twice does nothing.
    void dispose() override;

    const std::string& getFormat() const { return _format; }

    /// Before the conversion starts.
    void setAnswerObserver(AnswerObserver observer) { _answerObserver = std::move(observer); }

    /// Broker thread: a protocol message handed to the session as if its client had sent it.
    void sendMessageToKit(const std::string& message);
    /// Broker thread: asks the kit to save the document in the target format.
    void saveAsDocument();

    /// The conversion's session; none before it was made.
    const std::shared_ptr<ClientSession>& getConversionSession() const { return _clientSession; }

protected:
    /// Makes the conversion's session; false when none could be made.
    bool makeSession(const std::string& id, bool isReadOnly, const std::string& requestUri);

    /// On the thread that holds the connection, which is in no poll: the broker thread takes
    /// it over, admits the session and loads the source.
    void handOver(const std::shared_ptr<StreamSocket>& socket);

    void serveDocument() override;
    void lifeLimitReached() override;

private:
    /// Broker thread: the socket joins the poll, the session is admitted and loads the source.
    void adopt(const std::shared_ptr<StreamSocket>& socket);
    /// An error status on a connection the session never answered, then closed.
    void answerUnadopted(int status, const std::string& kind);
    /// Broker thread: tells the observer once; what it throws is logged and goes no further.
    void answered(int status, const std::string& kind);

    const std::string _format;
    const std::string _filterOptions;
    std::shared_ptr<ClientSession> _clientSession;
    /// The request's connection until the broker thread adopts it.
    std::shared_ptr<StreamSocket> _pendingSocket;
    AnswerObserver _answerObserver;
    bool _answered;
    /// The source path; empty once it was removed.
    std::string _sourcePath;
    std::atomic<bool> _disposed;
};
