/*
 * Turns a posted form into a temporary page file, has a conversion broker load it and save it in
 * the requested format, and records the outcome in SQLite. handleRequest sorts requests by method,
 * convert works up to the start of the load, and the rest happens in callbacks handed to the
 * broker. Refusals and conversion outcomes both end in addRecordAfterAnswer, with the start time
 * passed along so that the row can state the cost. initialize has to come before the first row,
 * because it makes the table.
 */
#include "Sheetrix.hpp"

#include <fstream>
#include <memory>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Exception.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/PartHandler.h>

#include "ClientSession.hpp"
#include "ConvertBroker.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "QuilixHttpHelper.hpp"
#include "SheetrixForm.hpp"
#include "StreamSocket.hpp"

using Poco::Net::HTTPResponse;

namespace
{
/// Uploaded files are no field of the form: they are read past and dropped.
// Thread: the request's agent; a value.
class DiscardParts final : public Poco::Net::PartHandler
{
public:
    void handlePart(const Poco::Net::MessageHeader&, std::istream& stream) override
    {
        char chunk[4096];
        // The last, partly filled read fails but still delivers bytes, so gcount keeps the loop
        // going. A part of 5000 bytes takes reads of 4096 and 904, and a third that gets 0 and
        // ends it.
        while (stream.read(chunk, sizeof(chunk)) || stream.gcount() > 0)
        {
        }
    }
};

void writePage(const std::string& path, const std::string& page)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
    // Closing flushes what the stream still buffers, so the check below also sees a write that
    // fails only then, as on a full disk. A failed open leaves the stream failed too and ends in
    // the same exception.
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write " + path);
}
} // namespace

Sheetrix::Sheetrix()
{
    // The session pool names its connector "SQLite", which has to be registered before the first
    // session is made.
    Poco::Data::SQLite::Connector::registerConnector();
}

Sheetrix::~Sheetrix()
{
    Poco::Data::SQLite::Connector::unregisterConnector();
}

void Sheetrix::initialize()
{
    Poco::Data::Session session = getDataSession();
    SheetrixLog::prepare(session);
}

void Sheetrix::handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails&,
                             const std::shared_ptr<StreamSocket>& socket)
{
    // A steady clock, so a change of the system time cannot distort the recorded cost.
    const auto start = std::chrono::steady_clock::now();
    LOG_INF(prefix() << "Received request with method '" << request.getMethod() << "' from "
                     << socket->clientAddress());
    // A HEAD request is answered here and leaves no row in the log, unlike the other methods,
    // which are refused or converted.
    if (Quilix::HttpHelper::isHEAD(request))
    {
        Quilix::HttpHelper::sendResponseAndShutdown(socket);
        return;
    }
    if (!Quilix::HttpHelper::isPOST(request))
    {
        refuse(HTTPResponse::HTTP_METHOD_NOT_ALLOWED, socket, "(none)", start,
               "No HTTP POST method is used.");
        return;
    }
    convert(request, socket, start);
}

void Sheetrix::convert(const Poco::Net::HTTPRequest& request,
                       const std::shared_ptr<StreamSocket>& socket,
                       std::chrono::steady_clock::time_point start)
{
    // The dispatcher took the head off: the buffered input is the body.
    std::vector<char>& in = socket->getInBuffer();
    // The stream reads the socket's buffer in place without a copy, so the buffer must stay
    // unchanged until the form is loaded.
    Poco::MemoryInputStream body(in.data(), in.size());
    DiscardParts parts;
    Poco::Net::HTMLForm form;
    try
    {
        form.load(request, body, parts);
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN(prefix() << "Unreadable form: " << exc.displayText());
        refuse(HTTPResponse::HTTP_BAD_REQUEST, socket, "(none)", start,
               "The form could not be read.");
        return;
    }
    const std::string title = form.get("title", "noname");
    const std::string content = form.get("content", "");
    const std::string format = form.get("format", "ods");
    // Checked before anything is written to disk, so a refusal here has no file to clean up.
    if (!ConversionBroker::isSafeFormat(format, SheetrixForm::MaxFormatLength))
    {
        refuse(HTTPResponse::HTTP_BAD_REQUEST, socket, title, start,
               "No usable format to convert to.");
        return;
    }

    // Declared outside the try block so that the handler can remove a partly written file. It is
    // still empty when making the directory is what failed.
    std::string path;
    try
    {
        path = ConversionBroker::makeSourceDirectory() + '/' + SheetrixForm::fileName(title)
               + ".xls";
        LOG_INF(prefix() << "Create temporary file: " << path);
        writePage(path, SheetrixForm::page(title, content));
    }
    catch (const std::exception& exc)
    {
        LOG_ERR(prefix() << "No temporary file for the conversion: " << exc.what());
        ConversionBroker::removeFile(path);
        refuse(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, socket, title, start,
               "Cannot create the temporary file.");
        return;
    }

    std::shared_ptr<Quilix::ConvertBroker> broker =
        Quilix::ModuleManager::instance().createConvertBroker(path, format, std::string());
    // Without a broker nothing else knows of the source file, so it is removed here before the 503
    // answer.
    if (!broker)
    {
        ConversionBroker::removeFile(path);
        refuse(HTTPResponse::HTTP_SERVICE_UNAVAILABLE, socket, title, start,
               "Too many documents are open.");
        return;
    }

    // A plain pointer, because a shared_ptr captured by a callback that the broker itself holds
    // would keep the broker alive through a cycle.
    Quilix::ConvertBroker* const converting = broker.get();
    broker->setLoadedCallback(
        [this, converting]()
        {
            const std::string id = converting->getConversionSession()->getId();
            LOG_INF(prefix() << id << ": Set optimize column width.");
            // The width command works on the selection, so everything is selected first. Saving
            // comes last so that the file carries the new widths.
            converting->sendMessageToKit("uno .uno:SelectAll");
            converting->sendMessageToKit("uno .uno:SetOptimalColumnWidth?aExtraWidth:short=200");
            LOG_INF(prefix() << id << ": Save as a new file and transfer the file to the client.");
            converting->saveAsDocument();
        });
    // The outcome is known only when the broker has answered: the file, or an error.
    broker->setAnswerObserver(
        [this, socket, title, start, format](int status, const std::string& kind)
        {
            // Only 200 is recorded as status 1. With format "ods", a status of 500 and the kind
            // "load" give status 0 and "Convert to 'ods' failed: 500 load."
            if (status == HTTPResponse::HTTP_OK)
                addRecordAfterAnswer(1, socket, title, start,
                                     "Convert to '" + format + "' succeeded.");
            else
                addRecordAfterAnswer(0, socket, title, start,
                                     "Convert to '" + format + "' failed: " + std::to_string(status)
                                         + ' ' + kind + '.');
        });

    LOG_INF(prefix() << "Load file: " << path);
    if (!broker->loadDocument(socket, false))
        refuse(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, socket, title, start,
               "Failed to create Client Session on docKey [" + broker->getDocKey() + "].");
}

void Sheetrix::refuse(int httpStatus, const std::shared_ptr<StreamSocket>& socket,
                      const std::string& title, std::chrono::steady_clock::time_point start,
                      const std::string& msg)
{
    // The error is sent before the row is written, so a locked or failing database cannot hold up
    // the client's answer.
    Quilix::HttpHelper::sendErrorAndShutdown(static_cast<HTTPResponse::HTTPStatus>(httpStatus),
                                             socket);
    addRecordAfterAnswer(0, socket, title, start, msg);
}

void Sheetrix::addRecordAfterAnswer(int status, const std::shared_ptr<StreamSocket>& socket,
                                    const std::string& title,
                                    std::chrono::steady_clock::time_point start,
                                    const std::string& msg)
{
    // Also reached from the broker's callback, where a database error must not escape into the
    // broker's code. Poco's exceptions derive from std::exception, so they are caught here as
    // well.
    try
    {
        addRecord(status, socket, title, start, msg);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR(prefix() << "The request could not be recorded: " << exc.what());
    }
}

void Sheetrix::addRecord(int status, const std::shared_ptr<StreamSocket>& socket,
                         std::string title, std::chrono::steady_clock::time_point start,
                         std::string msg)
{
    // The cost runs up to this point, so it covers the whole conversion and the answer, not only
    // the parsing of the request.
    SheetrixLog::Record record{ status, SheetrixForm::sourceIp(socket->clientAddress()),
                                std::move(title),
                                SheetrixForm::cost(start, std::chrono::steady_clock::now()),
                                std::move(msg) };
    // A session of its own for each call, because agents and broker threads may record at the same
    // time.
    Poco::Data::Session session = getDataSession();
    SheetrixLog::insert(session, record);
}

std::string Sheetrix::handleAdminMessage(const StringVector& tokens)
{
    // The test for empty comes first, as it keeps tokens[0] from being read when there is none.
    if (tokens.empty() || tokens[0] != "refreshLog")
        return std::string();
    Poco::Data::Session session = getDataSession();
    return SheetrixLog::rowsReply(session);
}

// C linkage keeps the name unmangled, so the function can be looked up by its plain name in the
// loaded library.
extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo()
{
    return std::make_shared<Sheetrix>();
}
