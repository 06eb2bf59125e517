#include <gtest/gtest.h>

#include <set>

#include "AnswerFixture.hpp"
#include "QuilixHttpHelper.hpp"
#include "StreamSocket.hpp"

using namespace Quilix;

namespace
{
struct MediaType
{
    const char* extension;
    const char* type;
};

// Every extension the modules know, and its media type.
const MediaType MediaTypes[] = {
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

class QuilixHttpHelperTest : public AnswerFixture
{
};
} // namespace

TEST(QuilixMediaTypeTest, EveryKnownExtension)
{
    std::set<std::string> extensions;
    for (const MediaType& entry : MediaTypes)
    {
        extensions.insert(entry.extension);
        EXPECT_EQ(entry.type, HttpHelper::getMimeType(std::string("dir/file.") + entry.extension))
            << entry.extension;
    }
    EXPECT_EQ(97u, extensions.size());
}

TEST(QuilixMediaTypeTest, ExtensionTakenAsWritten)
{
    const MediaType cases[] = {
        { "INDEX.HTML", "" },       // no change of case
        { "photo.JPG", "" },
        { "a/b.tar.gz", "" },       // only the last extension counts
        { "README", "" },
        { "dir.html/README", "" },  // a dot in a directory is no extension
        { "archive.tar.pdf", "application/pdf" },
        { "clip.mp4", "" },
        { "/abs/page.htm", "text/html" },
    };
    for (const MediaType& c : cases)
        EXPECT_EQ(c.type, HttpHelper::getMimeType(c.extension)) << c.extension;
}

TEST(QuilixRequestMethodTest, ExactWordsOnly)
{
    struct Case
    {
        const char* method;
        bool head, get, post;
    };
    const Case cases[] = {
        { "HEAD", true, false, false }, { "GET", false, true, false },
        { "POST", false, false, true }, { "get", false, false, false },
        { "PUT", false, false, false },
    };
    for (const Case& c : cases)
    {
        const Poco::Net::HTTPRequest request(c.method, "/");
        EXPECT_EQ(c.head, HttpHelper::isHEAD(request)) << c.method;
        EXPECT_EQ(c.get, HttpHelper::isGET(request)) << c.method;
        EXPECT_EQ(c.post, HttpHelper::isPOST(request)) << c.method;
    }
}

TEST(QuilixAcceptLanguageTest, FirstElementAsSent)
{
    struct Case
    {
        const char* header; ///< nullptr: no header at all.
        const char* language;
    };
    const Case cases[] = {
        { "zh-TW,zh;q=0.9,en;q=0.8", "zh-TW" },
        { "zh-TW;q=0.9,en", "zh-TW;q=0.9" },
        { ",en", "en" },
        { "  de-CH , fr", "de-CH" },
        { "", "" },
        { ",,", "" },
        { nullptr, "" },
    };
    for (const Case& c : cases)
    {
        Poco::Net::HTTPRequest request("GET", "/");
        if (c.header)
            request.set("Accept-Language", c.header);
        EXPECT_EQ(c.language, HttpHelper::getAcceptLanguage(request))
            << (c.header ? c.header : "(none)");
    }
}

TEST_F(QuilixHttpHelperTest, ResponseHeaderRules)
{
    struct Case
    {
        std::string name;
        std::string body;
        std::string contentType;
        HttpHelper::Headers headers;
        std::string expectLength;
        std::string expectType; ///< "" means no Content-Type at all.
    };
    const Case cases[] = {
        { "empty body drops the type", "", "text/html", {}, "0", "" },
        { "body with no type", "hello", "", {}, "5", "text/plain; charset=utf-8" },
        { "body with a type", "{}", "application/json", {}, "2", "application/json" },
        { "header replaces the length", "hello", "", { { "Content-Length", "99" } }, "99",
          "text/plain; charset=utf-8" },
        { "header replaces the type", "x", "text/html", { { "Content-Type", "image/png" } }, "1",
          "image/png" },
        { "header adds a type to an empty body", "", "", { { "Content-Type", "text/css" } }, "0",
          "text/css" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        reset();
        HttpHelper::sendResponse(socket, c.body, Poco::Net::HTTPResponse::HTTP_CREATED,
                                 c.contentType, c.headers);
        EXPECT_FALSE(socket->isShutdownSignalled());

        Poco::Net::HTTPResponse response;
        EXPECT_EQ(c.body, answer(response));
        EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_CREATED, response.getStatus());
        EXPECT_EQ("Created", response.getReason());
        EXPECT_EQ(Poco::Net::HTTPMessage::HTTP_1_0, response.getVersion());
        EXPECT_EQ(c.expectLength, response.get("Content-Length", "(none)"));
        EXPECT_EQ(c.expectType.empty() ? "(none)" : c.expectType,
                  response.get("Content-Type", "(none)"));
        EXPECT_TRUE(response.has("Date"));
        EXPECT_TRUE(response.has("User-Agent"));
    }
}

TEST_F(QuilixHttpHelperTest, ErrorsPutTheStatusFirstAndShutdownEnds)
{
    HttpHelper::sendError(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, socket, "bad", "text/plain",
                          { { "X-Extra", "1" } });
    EXPECT_FALSE(socket->isShutdownSignalled());
    Poco::Net::HTTPResponse response;
    EXPECT_EQ("bad", answer(response));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, response.getStatus());
    EXPECT_EQ("1", response.get("X-Extra", ""));

    reset();
    HttpHelper::sendErrorAndShutdown(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, socket);
    EXPECT_TRUE(socket->isShutdownSignalled());
    Poco::Net::HTTPResponse notFound;
    EXPECT_EQ("", answer(notFound));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, notFound.getStatus());

    reset();
    HttpHelper::sendResponseAndShutdown(socket, "ok");
    EXPECT_TRUE(socket->isShutdownSignalled());
    Poco::Net::HTTPResponse ok;
    EXPECT_EQ("ok", answer(ok));
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, ok.getStatus());
}
