#include "Worker.hpp"

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>

#include "FileUtil.hpp"

namespace
{
const Poco::Timespan ConnectTimeout(30, 0);
const Poco::Timespan SendTimeout(120, 0);
/// Above the server's default limit of a conversion (100 s), so its own answer comes first.
const Poco::Timespan ReceiveTimeout(120, 0);

/// Text of the server's answer as it may reach a terminal: control characters become '?'.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

/// Copies the answer's body to the descriptor; throws when it could not be written or did
/// not come whole.
void receiveInto(int fd, std::istream& body, const Poco::Net::HTTPResponse& response)
{
    // A failed read throws what the connection raised (a time-out, a reset).
    body.exceptions(std::ios::badbit);
    char buffer[8192];
    std::streamsize received = 0;
    for (;;)
    {
        body.read(buffer, sizeof(buffer));
        const std::streamsize got = body.gcount();
        received += got;
        for (std::streamsize done = 0; done < got;)
        {
            const ssize_t written = ::write(fd, buffer + done, got - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throw std::system_error(errno, std::generic_category(), "Cannot write");
            done += written;
        }
        if (!body)
            break;
    }
    if (response.hasContentLength() && received != response.getContentLength64())
        throw std::runtime_error("the answer ended after " + std::to_string(received) + " of "
                        + std::to_string(response.getContentLength64()) + " bytes");
}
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
    // Written beside the output and put in its place only once whole; removed otherwise.
    try
    {
        FileUtil::replaceDurably(conversion.output, _tool.outputMode(), static_cast<gid_t>(-1),
                                 [&](int fd) { receiveInto(fd, body, response); });
        return true;
    }
    catch (const std::runtime_error& exc)
    {
        // The file could not be made or written, or the answer came cut; a failed read of the
        // connection goes on to the caller's report.
        _tool.report("Cannot write the conversion of " + conversion.input + ": " + exc.what());
    }
    return false;
}
