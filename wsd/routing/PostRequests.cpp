// The requests below "zorv" that are no WebSocket: convert-to, insert-file and download.
#include "ClientRequestDispatcher.hpp"

#include <climits>
#include <cstdlib>
#include <mutex>

#include <Poco/File.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include "Anonymizer.hpp"
#include "ContentDisposition.hpp"
#include "ConvertToBroker.hpp"
#include "ConvertToPartHandler.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "DownloadLinks.hpp"
#include "Exceptions.hpp"
#include "FileUtil.hpp"
#include "HttpHelper.hpp"
#include "Log.hpp"
#include "RequestDetails.hpp"
#include "SecretCompare.hpp"
#include "SocketDisposition.hpp"
#include "StreamSocket.hpp"
#include "TimeUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
const char* const FullSheetPreviewOptions = ",FullSheetPreview=trueFULLSHEETPREVEND";
/// The longest target format; formats are file extensions.
constexpr std::size_t MaxFormatLength = 32;
/// The longest insert-file name.
constexpr std::size_t MaxInsertName = 255;

// The status is everything after the HTTP version, so "404 Not Found" gives "HTTP/1.1 404 Not
// Found". The zero Content-Length tells the client that no body follows.
void sendRaw(const std::shared_ptr<StreamSocket>& socket, const std::string& status)
{
    socket->send("HTTP/1.1 " + status + "\r\nDate: " + Util::getHttpTimeNow()
                     + "\r\nUser-Agent: " + StreamSocket::userAgent()
                     + "\r\nContent-Length: 0\r\n\r\n",
                 true);
    socket->shutdown();
}


// Compares the whole type, so a type followed by a parameter such as a charset does not match.
bool isSpreadsheet(const std::string& contentType)
{
    return contentType == "application/vnd.oasis.opendocument.spreadsheet"
           || contentType == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
           || contentType == "application/vnd.ms-excel";
}

/// A name for a file of the jail's insert-file directory: one plain component.
bool isSafeInsertName(const std::string& name)
{
    // Refusing a leading dot covers "." and ".." as well as hidden files.
    if (name.empty() || name.size() > MaxInsertName || name[0] == '.')
        return false;
    // The cast matters for names beyond ASCII: the first UTF-8 byte of é, 0xC3, is -61 as a signed
    // char and would count as a control character. So "été.png" passes, while "a/b.png" does not.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

// Resolves links and dot segments. A path that does not exist or cannot be followed gives an empty
// string, which equals no real directory.
std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The caller must hold DocBrokersMutex. The returned pointer is a share of its own and stays valid
// after the lock is gone.
std::shared_ptr<DocumentBroker> findBroker(const std::string& docKey)
{
    const auto it = DocBrokers.find(docKey);
    return it == DocBrokers.end() ? nullptr : it->second;
}

// The same derivation as for the document's WebSocket, so these requests meet the broker
// registered there.
std::string docKeyOf(const RequestDetails& details)
{
    return DocumentBroker::getDocKey(
        DocumentBroker::sanitizeURI(details.getField(RequestDetails::Field::DocumentURI)));
}
} // namespace

// Chooses by path segment, counted from 0. In /zorv/convert-to/pdf the action is segment 1 and the
// format segment 2; the other two actions have the document at 1 and the action at 2, and a
// download has its id at 3.
void ClientRequestDispatcher::handlePostRequest(const RequestDetails& details,
                                                const Poco::Net::HTTPRequest& request,
                                                Poco::MemoryInputStream& message,
                                                SocketDisposition& disposition,
                                                const std::shared_ptr<StreamSocket>& socket)
{
    LOG_INF("Post request: [" << FileUtil::anonymizeUrl(details.getURI()) << ']');
    const StringVector& segments = details.getPathSegments();
    if (segments.size() < 2)
        throw BadRequestException("Invalid or unknown request.");

    // Off unless configured. When off, the request falls through to the tests below and normally
    // ends as an unknown one.
    if (segments.equals(1, "convert-to") && ZORVWSD::getConfigValue<bool>("convert_to", false))
    {
        handleConvertTo(details, request, message, disposition, socket);
        return;
    }
    if (segments.size() >= 3 && segments.equals(2, "insertfile"))
    {
        handleInsertFile(details, request, message, socket);
        return;
    }
    if (segments.size() >= 3 && segments.equals(2, "download"))
    {
        handleDownload(details, request, socket);
        return;
    }
    throw BadRequestException("Invalid or unknown request.");
}

void ClientRequestDispatcher::handleConvertTo(const RequestDetails& details,
                                              const Poco::Net::HTTPRequest& request,
                                              Poco::MemoryInputStream& message,
                                              SocketDisposition& disposition,
                                              const std::shared_ptr<StreamSocket>& socket)
{
    // Decided before the form is parsed, because parsing is what takes in the uploaded file.
    if (!allowConvertTo(socket->clientAddress(), request, true))
    {
        LOG_WRN("Conversion requests not allowed from this address: " << socket->clientAddress());
        sendRaw(socket, "403");
        return;
    }

    ConvertToPartHandler handler(true, std::string(), MaxUploadSize);
    // Constructing the form reads the body and feeds the file part to the handler, so the
    // handler's file name means something only after this line.
    Poco::Net::HTMLForm form(request, message, handler);
    const StringVector& segments = details.getPathSegments();
    std::string format = form.get("format", "");
    // The path wins over the form field: a request to /zorv/convert-to/pdf with format=png
    // converts to pdf.
    if (segments.size() >= 3)
        format = segments[2];

    const std::string source = handler.getFilename();
    LOG_INF("Conversion request for URI [" << source << "] format [" << format << "].");
    if (source.empty())
        throw BadRequestException("No file to convert.");
    if (!ConversionBroker::isSafeFormat(format, MaxFormatLength))
        throw BadRequestException("No usable format to convert to.");

    // The stored upload is the document here: its path serves as the URI and yields the registry
    // key.
    const Poco::URI uriPublic = DocumentBroker::sanitizeURI(source);
    const std::string docKey = DocumentBroker::getDocKey(uriPublic);

    std::string options;
    // All three conditions must hold; a text document converted to pdf, or a spreadsheet converted
    // to png, keeps empty options.
    if (form.get("FullSheetPreview", "") == "true" && format == "pdf"
        && isSpreadsheet(getContentType(source)))
        options = FullSheetPreviewOptions;

    bool started = false;
    // Declared outside the locked block, so the brokers taken from the registry are not destroyed
    // while the lock is held.
    std::vector<std::shared_ptr<DocumentBroker>> dead;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        LOG_DBG("New DocumentBroker for docKey [" << docKey << "].");
        auto broker = std::make_shared<ConvertToBroker>(source, uriPublic, docKey, format, options);
        // Comes after the broker is made: if its constructor throws, the file is still the
        // handler's.
        handler.takeFile();
        dead = takeDeadDocBrokersLocked();
        DocBrokers.emplace(docKey, broker);
        LOG_TRC("Have " << DocBrokers.size() << " DocBrokers after inserting [" << docKey
                        << "].");
        started = broker->startConversion(disposition, _id);
    }
    // Ending a broker can mean joining its thread, which must not happen under the registry lock.
    disposeOfDeadDocBrokers(dead);
    // Set before the test below, so the failure path leaves with it false.
    _handedOver = started;
    if (!started)
    {
        LOG_WRN("Failed to create Client Session with id [" << _id << "] on docKey [" << docKey
                                                            << "].");
        // Takes the registry lock itself and therefore has to stay outside the block above.
        cleanupDocBrokers();
        throw BadRequestException("The conversion could not start.");
    }
}

// Puts an uploaded file into the "insertfile" directory of the document's jail. The order is form
// fields, broker and child id, names, then the directory on disk; the file moves only when all
// have passed. Each refusal is a BadRequestException.
void ClientRequestDispatcher::handleInsertFile(const RequestDetails& details,
                                               const Poco::Net::HTTPRequest& request,
                                               Poco::MemoryInputStream& message,
                                               const std::shared_ptr<StreamSocket>& socket)
{
    LOG_INF("Insert file request.");
    ConvertToPartHandler handler(false, std::string(), MaxUploadSize);
    Poco::Net::HTMLForm form(request, message, handler);
    // Tested first because get without a default throws Poco's own exception for a missing field.
    if (!form.has("childid") || !form.has("name"))
        throw BadRequestException("Invalid or unknown request.");
    const std::string childId = form.get("childid");
    const std::string name = form.get("name");

    const std::string docKey = docKeyOf(details);
    bool known = false;
    {
        // Only the verdict leaves the locked block. The test for an empty jail id keeps an empty
        // childid from matching a broker that has no jail yet.
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        const std::shared_ptr<DocumentBroker> broker = findBroker(docKey);
        // The child id is the capability to write into the jail.
        known = broker && !broker->getJailId().empty()
                && Util::equalsInConstantTime(broker->getJailId(), childId);
    }
    // An unknown document and a wrong child id get the same answer.
    if (!known)
        throw BadRequestException("DocKey [" + docKey + "] or childid is invalid.");
    // Both strings become path components below, so neither may contain a separator.
    if (!isSafeInsertName(name) || childId.find('/') != std::string::npos)
        throw BadRequestException("Invalid or unknown request.");
    if (handler.getFilename().empty())
        throw BadRequestException("No file to insert.");

    // The jail is the kit's to write: its directories must lead where they say, checked
    // before anything is made in them.
    const std::string jailRoot = Poco::Path(ZORVWSD::ChildRoot, childId).toString();
    const std::string docs = DownloadLinks::documentsDirectory(jailRoot);
    if (docs.empty())
        throw BadRequestException("The jail has no documents directory of its own.");
    const std::string directory = docs + "/insertfile";
    // Does nothing when the directory is already there, as on a second insert.
    Poco::File(directory).createDirectories();
    // If "insertfile" were a link to /tmp, this would give "/tmp", which differs from the path
    // built above, and the request would end. A failed resolution gives an empty string and ends
    // it as well.
    const std::string resolved = realPath(directory);
    if (resolved != directory)
        throw BadRequestException("The insert-file directory is not the jail's.");
    const std::string target = resolved + '/' + name;
    LOG_INF("Perform insertfile: " << childId << ", " << name << ", filename: " << target);

    Poco::File upload(handler.getFilename());
    try
    {
        // A rename replaces an earlier file of that name in one step and does not follow a link at
        // the target.
        upload.renameTo(target);
    }
    catch (const Poco::Exception&)
    {
        // Another file system: copied, never through a link the kit left there.
        Poco::File existing(target);
        // exists() follows links and reports false for a dangling one, so isLink() is needed too.
        // The removal takes away the link, not what it points to.
        if (existing.exists() || existing.isLink())
            existing.remove();
        upload.copyTo(target);
    }

    // A response made without a status is 200 OK.
    Poco::Net::HTTPResponse response;
    response.setContentLength(0);
    socket->send(response);
    socket->shutdown();
}

// Redeems a download id for a file in the jail. What is needed from the broker is copied out under
// the lock; finding, sending and removing the file happen without it. An unknown document is a bad
// request, an unknown id or missing file a 404.
void ClientRequestDispatcher::handleDownload(const RequestDetails& details,
                                             const Poco::Net::HTTPRequest& request,
                                             const std::shared_ptr<StreamSocket>& socket)
{
    LOG_INF("File download request.");
    const std::string docKey = docKeyOf(details);
    const StringVector& segments = details.getPathSegments();
    const std::string downloadId = segments.size() >= 4 ? segments[3] : std::string();

    std::string url;
    std::string jailId;
    std::string jailRoot;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        const std::shared_ptr<DocumentBroker> broker = findBroker(docKey);
        if (!broker)
            throw BadRequestException("DocKey [" + docKey + "] is invalid.");
        url = broker->getDownloadURL(downloadId);
        // Withdrawn under the same lock that read it, so two requests cannot both redeem one id.
        // It is gone even if a later step fails.
        broker->unregisterDownloadId(downloadId);
        jailId = broker->getJailId();
        jailRoot = broker->getJailRoot();
    }

    if (url.empty() || jailId.empty())
    {
        LOG_ERR("Download with id [" << downloadId << "] not found.");
        sendRaw(socket, "404 Not Found");
        return;
    }

    const DownloadLinks::Target target = DownloadLinks::resolve(
        jailRoot, url, jailRoot + DownloadLinks::DocsDirectory + jailId);
    // An empty path is how resolve reports that there is no file to send.
    if (target.path.empty())
    {
        LOG_ERR("Download file [" << FileUtil::anonymizeUrl(url) << "] not found.");
        sendRaw(socket, "404 Not Found");
        return;
    }

    const std::string anonymized = FileUtil::anonymizeUrl(target.path);
    LOG_INF("HTTP request for: " << anonymized);
    // For "/a/b/c.pdf" the last slash is at 4, so the name starts at 5: "c.pdf". Without a slash,
    // npos + 1 wraps to 0 and the whole string is the name.
    const std::string fileName = target.path.substr(target.path.rfind('/') + 1);
    const std::string contentType = getContentType(fileName);

    bool attachment = true;
    // The first "attachment" parameter decides and only the value "0" turns it off:
    // attachment=0&attachment=1 shows the file inline. The list is returned by value, so it
    // outlives the temporary URI.
    for (const auto& param : Poco::URI(request.getURI()).getQueryParameters())
    {
        if (param.first == "attachment")
        {
            attachment = param.second != "0";
            break;
        }
    }

    Poco::Net::HTTPResponse response;
    // An SVG takes the other branch even when an attachment was asked for.
    if (attachment && contentType != "image/svg+xml")
        response.set("Content-Disposition", ContentDisposition::attachment(fileName));
    else
        // Shown in the browser: its scripts run in no origin of ours.
        response.set("Content-Security-Policy", "sandbox");

    try
    {
        // A failure is only logged: part of the response may already be on its way, so no error
        // status can follow.
        HttpHelper::sendFileAndShutdown(socket, target.path, contentType, &response, false,
                                        false, false);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("Error sending file to client: "
                << exc.displayText()
                << (exc.nested() ? " (" + exc.nested()->displayText() + ')' : std::string()));
    }
    // Also reached after a failed send. The id is already withdrawn, so it could not fetch the
    // file again.
    DownloadLinks::remove(target);
}
