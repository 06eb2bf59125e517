// What a clipboard upload's form yields as the payload: the last file part, nothing from plain
// fields, other media types or methods whose body is not read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include "ClipboardPartHandler.hpp"

namespace
{
// Gives one part with its opening delimiter but without the closing "--XB--", so that callers can
// join several parts and end the body themselves. The last line break belongs to the delimiter
// that follows, not to the content.
std::string part(const std::string& disposition, const std::string& content)
{
    return "--XB\r\nContent-Disposition: form-data; " + disposition
           + "\r\nContent-Type: text/html\r\n\r\n" + content + "\r\n";
}

/// The payload the form gives, "<none>" when none.
std::string payloadOf(const std::string& method, const std::string& contentType,
                      const std::string& body)
{
    Poco::Net::HTTPRequest request(method, "/zorv/clipboard?Tag=t");
    request.setContentType(contentType);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    std::istringstream stream(body);
    // Declared before the form because the form's constructor parses the body and calls the
    // handler for file parts; the payload is ready once that constructor returns.
    ClipboardPartHandler handler;
    Poco::Net::HTMLForm form(request, stream, handler);
    return handler.getData() ? *handler.getData() : "<none>";
}
} // namespace

TEST(ClipboardPartHandlerTest, TheLastFilePartIsThePayload)
{
    const std::string multipart = "multipart/form-data; boundary=XB";
    struct Case
    {
        const char* name;
        std::string method;
        std::string contentType;
        std::string body;
        std::string payload;
    };
    const Case cases[] = {
        { "one file part", "POST", multipart,
          part("name=\"file\"; filename=\"c\"", "<b>bytes</b>\r\nline two") + "--XB--\r\n",
          "<b>bytes</b>\r\nline two" },
        { "the second file part wins", "POST", multipart,
          part("name=\"a\"; filename=\"1\"", "first") + part("name=\"b\"; filename=\"2\"", "second")
              + "--XB--\r\n",
          "second" },
        { "a plain field is no payload", "POST", multipart,
          part("name=\"data\"", "field") + "--XB--\r\n", "<none>" },
        { "an empty file part", "PUT", multipart,
          part("name=\"f\"; filename=\"c\"", "") + "--XB--\r\n", "" },
        { "a url-encoded body", "POST", "application/x-www-form-urlencoded", "data=abc",
          "<none>" },
        { "a body of another method is not read", "DELETE", multipart,
          part("name=\"f\"; filename=\"c\"", "bytes") + "--XB--\r\n", "<none>" },
    };
    // The case name is printed on failure, since the bodies are long and hard to tell apart.
    for (const Case& c : cases)
        EXPECT_EQ(c.payload, payloadOf(c.method, c.contentType, c.body)) << c.name;
}
