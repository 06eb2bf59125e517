// The literal answers of clipboard requests.
#include <gtest/gtest.h>

#include <string>

#include "ClipboardReplies.hpp"

TEST(ClipboardRepliesTest, AnswersAreExact)
{
    const std::string date = "Thu, 01 Jan 2026 00:00:00 GMT";
    struct Case
    {
        std::string made;
        std::string expected;
    };
    const Case cases[] = {
        { ClipboardReplies::contentHead(5, date),
          "HTTP/1.1 200 OK\r\nLast-Modified: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 5\r\n"
                "Content-Type: application/octet-stream\r\nX-Content-Type-Options: nosniff\r\n"
                "\r\n" },
        { ClipboardReplies::refusal("Failed to find this clipboard", date),
          "HTTP/1.1 400\r\nDate: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: 29\r\n\r\n"
                "Failed to find this clipboard" },
        { ClipboardReplies::refusal("", date),
          "HTTP/1.1 400\r\nDate: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent\r\nContent-Length: 0\r\n\r\n" },
        { ClipboardReplies::sessionAnswer(200, date),
          "HTTP/1.1 200 OK\r\nDate: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 0\r\n\r\n" },
        { ClipboardReplies::sessionAnswer(400, date),
          "HTTP/1.1 400 Bad Request\r\nDate: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 0\r\n\r\n" },
        { ClipboardReplies::sessionAnswer(403, date),
          "HTTP/1.1 403 Forbidden\r\nDate: " + date
              + "\r\nUser-Agent: ZORVWSD WOPI Agent 3.1.0\r\nContent-Length: 0\r\n\r\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.made);
}
