/*
 * Assembles the clipboard answers as complete header text, each closed by the empty line that ends
 * a head. The caller supplies the date, and after contentHead must send exactly the announced
 * number of bytes, or the client misjudges where the answer ends.
 */
#include "ClipboardReplies.hpp"

namespace ClipboardReplies
{
namespace
{
// Ends in its own CRLF, so it can stand between header lines as it is.
const char* const VersionedAgent = "User-Agent: ZORVWSD WOPI Agent 3.1.0\r\n";
} // namespace

std::string contentHead(std::size_t length, const std::string& date)
{
    return "HTTP/1.1 200 OK\r\nLast-Modified: " + date + "\r\n" + VersionedAgent
           + "Content-Length: " + std::to_string(length)
           + "\r\nContent-Type: application/octet-stream\r\n"
             "X-Content-Type-Options: nosniff\r\n\r\n";
}

std::string refusal(const std::string& reason, const std::string& date)
{
    return "HTTP/1.1 400\r\nDate: " + date
           + "\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: "
           + std::to_string(reason.size()) + "\r\n\r\n" + reason;
}

std::string sessionAnswer(int status, const std::string& date)
{
    const char* statusLine = status == 200   ? "HTTP/1.1 200 OK\r\n"
                             : status == 403 ? "HTTP/1.1 403 Forbidden\r\n"
                                             : "HTTP/1.1 400 Bad Request\r\n";
    // The parentheses make a std::string first; two C strings cannot be joined with +.
    return statusLine + ("Date: " + date + "\r\n") + VersionedAgent + "Content-Length: 0\r\n\r\n";
}
} // namespace ClipboardReplies
