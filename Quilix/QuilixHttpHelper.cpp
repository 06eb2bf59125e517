#include "QuilixHttpHelper.hpp"

#include <unordered_map>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Path.h>

#include "HttpHelper.hpp"
#include "StreamSocket.hpp"

namespace
{
using MediaTypes = std::unordered_map<std::string, std::string>;

const MediaTypes& mediaTypes()
{
    static const MediaTypes table = {
        { "svg", "image/svg+xml" },
        { "pot", "application/vnd.ms-powerpoint" },
        { "xla", "application/vnd.ms-excel" },
        { "sxw", "application/vnd.sun.xml.writer" },
        { "odt", "application/vnd.oasis.opendocument.text" },
        { "fodt", "application/vnd.oasis.opendocument.text-flat-xml" },
        { "sxc", "application/vnd.sun.xml.calc" },
        { "ods", "application/vnd.oasis.opendocument.spreadsheet" },
        { "fods", "application/vnd.oasis.opendocument.spreadsheet-flat-xml" },
        { "sxi", "application/vnd.sun.xml.impress" },
        { "odp", "application/vnd.oasis.opendocument.presentation" },
        { "fodp", "application/vnd.oasis.opendocument.presentation-flat-xml" },
        { "sxd", "application/vnd.sun.xml.draw" },
        { "odg", "application/vnd.oasis.opendocument.graphics" },
        { "fodg", "application/vnd.oasis.opendocument.graphics-flat-xml" },
        { "odc", "application/vnd.oasis.opendocument.chart" },
        { "sxg", "application/vnd.sun.xml.writer.global" },
        { "odm", "application/vnd.oasis.opendocument.text-master" },
        { "sxm", "application/vnd.sun.xml.math" },
        { "odf", "application/vnd.oasis.opendocument.formula" },
        { "stw", "application/vnd.sun.xml.writer.template" },
        { "ott", "application/vnd.oasis.opendocument.text-template" },
        { "otm", "application/vnd.oasis.opendocument.text-master-template" },
        { "stc", "application/vnd.sun.xml.calc.template" },
        { "ots", "application/vnd.oasis.opendocument.spreadsheet-template" },
        { "sti", "application/vnd.sun.xml.impress.template" },
        { "otp", "application/vnd.oasis.opendocument.presentation-template" },
        { "std", "application/vnd.sun.xml.draw.template" },
        { "otg", "application/vnd.oasis.opendocument.graphics-template" },
        { "doc", "application/msword" },
        { "dot", "application/msword" },
        { "xls", "application/vnd.ms-excel" },
        { "ppt", "application/vnd.ms-powerpoint" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "docm", "application/vnd.ms-word.document.macroEnabled.12" },
        { "dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template" },
        { "dotm", "application/vnd.ms-word.template.macroEnabled.12" },
        { "xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template" },
        { "xltm", "application/vnd.ms-excel.template.macroEnabled.12" },
        { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12" },
        { "xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
        { "pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12" },
        { "potx", "application/vnd.openxmlformats-officedocument.presentationml.template" },
        { "potm", "application/vnd.ms-powerpoint.template.macroEnabled.12" },
        { "wpd", "application/vnd.wordperfect" },
        { "pdb", "application/x-aportisdoc" },
        { "hwp", "application/x-hwp" },
        { "wps", "application/vnd.ms-works" },
        { "wri", "application/x-mswrite" },
        { "dif", "application/x-dif-document" },
        { "slk", "text/spreadsheet" },
        { "csv", "text/csv" },
        { "dbf", "application/x-dbase" },
        { "wk1", "application/vnd.lotus-1-2-3" },
        { "cgm", "image/cgm" },
        { "dxf", "image/vnd.dxf" },
        { "emf", "image/x-emf" },
        { "wmf", "image/x-wmf" },
        { "cdr", "application/coreldraw" },
        { "vsd", "application/vnd.visio2013" },
        { "vss", "application/vnd.visio" },
        { "pub", "application/x-mspublisher" },
        { "lrf", "application/x-sony-bbeb" },
        { "gnumeric", "application/x-gnumeric" },
        { "mw", "application/macwriteii" },
        { "numbers", "application/x-iwork-numbers-sffnumbers" },
        { "oth", "application/vnd.oasis.opendocument.text-web" },
        { "p65", "application/x-pagemaker" },
        { "rtf", "text/rtf" },
        { "txt", "text/plain" },
        { "htm", "text/html" },
        { "html", "text/html" },
        { "js", "application/javascript" },
        { "json", "application/json" },
        { "css", "text/css" },
        { "xml", "text/xml" },
        { "fb2", "application/x-fictionbook+xml" },
        { "cwk", "application/clarisworks" },
        { "wpg", "image/x-wpg" },
        { "pages", "application/x-iwork-pages-sffpages" },
        { "ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow" },
        { "key", "application/x-iwork-keynote-sffkey" },
        { "abw", "application/x-abiword" },
        { "fh", "image/x-freehand" },
        { "sxs", "application/vnd.sun.xml.chart" },
        { "602", "application/x-t602" },
        { "bmp", "image/bmp" },
        { "png", "image/png" },
        { "gif", "image/gif" },
        { "tiff", "image/tiff" },
        { "jpg", "image/jpg" },
        { "jpeg", "image/jpeg" },
        { "ico", "image/vnd.microsoft.icon" },
        { "pdf", "application/pdf" },
        { "jar", "application/java-archive" },
    };
    return table;
}
} // namespace

namespace Quilix
{
namespace HttpHelper
{
bool isHEAD(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
}

bool isGET(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET;
}

bool isPOST(const Poco::Net::HTTPRequest& request)
{
    return request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST;
}

std::string getMimeType(const std::string& path)
{
    const MediaTypes& table = mediaTypes();
    const auto it = table.find(Poco::Path(path).getExtension());
    return it == table.end() ? std::string() : it->second;
}

void sendResponse(const std::shared_ptr<StreamSocket>& socket, const std::string& body,
                  Status status, const std::string& contentType, const Headers& headers)
{
    Poco::Net::HTTPResponse response(status);
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    if (!body.empty())
        response.setContentType(contentType.empty() ? "text/plain; charset=utf-8" : contentType);
    for (const auto& header : headers)
        response.set(header.first, header.second);

    socket->send(response);
    if (!body.empty())
        socket->send(body, true);
}

void sendResponseAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& body,
                             Status status, const std::string& contentType, const Headers& headers)
{
    sendResponse(socket, body, status, contentType, headers);
    socket->shutdown();
}

void sendError(Status status, const std::shared_ptr<StreamSocket>& socket, const std::string& body,
               const std::string& contentType, const Headers& headers)
{
    sendResponse(socket, body, status, contentType, headers);
}

void sendErrorAndShutdown(Status status, const std::shared_ptr<StreamSocket>& socket,
                          const std::string& body, const std::string& contentType,
                          const Headers& headers)
{
    sendResponseAndShutdown(socket, body, status, contentType, headers);
}

// The server's own file sender has the same head and piecewise sending: one implementation.
void sendFileAndShutdown(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                         const std::string& mediaType, Poco::Net::HTTPResponse* response,
                         bool noCache, bool deflate, bool headerOnly)
{
    ::HttpHelper::sendFileAndShutdown(socket, path, mediaType, response, noCache, deflate,
                                      headerOnly);
}

void sendUncompressedFileContent(const std::shared_ptr<StreamSocket>& socket,
                                 const std::string& path, int bufferSize)
{
    ::HttpHelper::sendUncompressedFileContent(socket, path, bufferSize);
}

void sendDeflatedFileContent(const std::shared_ptr<StreamSocket>& socket, const std::string& path,
                             int size)
{
    ::HttpHelper::sendDeflatedFileContent(socket, path, size);
}

std::string getAcceptLanguage(const Poco::Net::HTTPRequest& request)
{
    if (!request.has("Accept-Language"))
        return std::string();
    std::vector<std::string> elements;
    Poco::Net::MessageHeader::splitElements(request.get("Accept-Language"), elements, true);
    return elements.empty() ? std::string() : elements.front();
}
} // namespace HttpHelper
} // namespace Quilix
