#include "Worker.hpp"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>

namespace
{
const Poco::Timespan ConnectTimeout(30, 0);
const Poco::Timespan SendTimeout(120, 0);
/// Above the server's default limit of a conversion (100 s), so its own answer comes first.
const Poco::Timespan ReceiveTimeout(120, 0);

std::string systemError(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

/// Text of the server's answer as it may reach a terminal: control characters become '?'.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

/// A converted document on its way: written below a hidden name beside its output, which it
/// replaces only once whole, and removed otherwise.
// Thread: the worker thread that made it.
class PendingOutput
{
public:
    ~PendingOutput()
    {
        if (_fd >= 0)
            ::close(_fd);
        if (!_path.empty())
            ::unlink(_path.c_str());
    }

    /// An empty text when the file was made, else what went wrong.
    std::string open(const std::string& output)
    {
        static std::atomic<unsigned> sequence{ 0 };
        const std::size_t slash = output.rfind('/');
        const std::string hidden = output.substr(0, slash + 1) + '.' + output.substr(slash + 1)
                                   + '.' + std::to_string(::getpid()) + '-';
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const std::string path = hidden + std::to_string(sequence++) + ".part";
            _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (_fd >= 0)
            {
                _path = path;
                return std::string();
            }
            if (errno != EEXIST)
                return path + ": " + systemError(errno);
        }
        return hidden + "*: no free name";
    }

    std::string write(const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const ssize_t written = ::write(_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return _path + ": " + systemError(errno);
            data += written;
            size -= written;
        }
        return std::string();
    }

    /// Puts the whole file in place of the output.
    std::string commit(const std::string& output)
    {
        const int fd = _fd;
        _fd = -1;
        const int synced = ::fsync(fd) == 0 ? 0 : errno;
        const int closed = ::close(fd) == 0 ? 0 : errno;
        if (synced || closed)
            return _path + ": " + systemError(synced ? synced : closed);
        if (::rename(_path.c_str(), output.c_str()) != 0)
            return output + ": " + systemError(errno);
        _path.clear();
        return std::string();
    }

private:
    int _fd = -1;
    /// Empty once it became the output.
    std::string _path;
};
} // namespace

Worker::Worker(Tool& tool, std::vector<Conversion> conversions)
    : _tool(tool)
    , _conversions(std::move(conversions))
{
}

void Worker::run()
{
    _owner.check("Worker::run");
    for (const Conversion& conversion : _conversions)
        if (!convertFile(conversion))
            _tool.countFailure();
}

bool Worker::convertFile(const Conversion& conversion)
{
    const Poco::URI& uri = _tool.serverUri();
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    try
    {
        if (_tool.useTls())
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort());
        else
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
        session->setTimeout(ConnectTimeout, SendTimeout, ReceiveTimeout);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/zorv/convert-to",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTMLForm form;
        form.setEncoding(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        form.set("format", _tool.destinationFormat());
        form.addPart("data",
                     new Poco::Net::FilePartSource(conversion.input, "application/octet-stream"));
        form.prepareSubmit(request);
        // A length, where the parts tell theirs, rather than chunks: any server reads that.
        const std::streamsize length = form.calculateContentLength();
        if (length != Poco::Net::PartSource::UNKNOWN_CONTENT_LENGTH)
        {
            request.setChunkedTransferEncoding(false);
            request.setContentLength64(length);
        }
        form.write(session->sendRequest(request));
    }
    catch (const Poco::Exception& exc)
    {
        _tool.report(std::string("Failed to write data: ") + exc.name() + ' ' + exc.message() + " ("
                     + conversion.input + ')');
        return false;
    }
    catch (const std::exception& exc)
    {
        _tool.report(std::string("Failed to write data: ") + exc.what() + " (" + conversion.input
                     + ')');
        return false;
    }

    try
    {
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            std::string line = "Conversion of " + conversion.input
                               + " refused: the server answered "
                               + std::to_string(response.getStatus()) + ' '
                               + printable(response.getReason());
            if (response.has("X-ERROR-KIND"))
                line += " (" + printable(response.get("X-ERROR-KIND")) + ')';
            _tool.report(line);
            return false;
        }
        return writeOutput(body, response, conversion);
    }
    catch (const Poco::Exception& exc)
    {
        _tool.report(std::string("Exception converting: ") + exc.name() + ' ' + exc.message() + " ("
                     + conversion.input + ')');
    }
    catch (const std::exception& exc)
    {
        _tool.report(std::string("Exception converting: ") + exc.what() + " ("
                     + conversion.input + ')');
    }
    return false;
}

bool Worker::writeOutput(std::istream& body, const Poco::Net::HTTPResponse& response,
                         const Conversion& conversion)
{
    PendingOutput output;
    std::string error = output.open(conversion.output);
    // A failed read throws what the connection raised (a time-out, a reset).
    body.exceptions(std::ios::badbit);
    char buffer[8192];
    std::streamsize received = 0;
    while (error.empty())
    {
        body.read(buffer, sizeof(buffer));
        const std::streamsize got = body.gcount();
        received += got;
        if (got > 0)
            error = output.write(buffer, got);
        if (!body)
            break;
    }
    if (error.empty() && response.hasContentLength()
        && received != response.getContentLength64())
        error = "the answer ended after " + std::to_string(received) + " of "
                + std::to_string(response.getContentLength64()) + " bytes";
    if (error.empty())
        error = output.commit(conversion.output);
    if (!error.empty())
    {
        _tool.report("Cannot write the conversion of " + conversion.input + ": " + error);
        return false;
    }
    return true;
}
