// The running server with our kit and conversions switched on, and multipart requests.
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <Poco/URI.h>

#include "DocumentOpenFixture.hpp"
#include "HttpExchange.hpp"

namespace convert_e2e
{
// Thread: any; a value.
struct Part
{
    std::string name;
    /// Empty for a form field.
    std::string filename;
    std::string content;
};

constexpr const char* Boundary = "sorvaneTestBoundary";

inline std::string multipart(const std::vector<Part>& parts)
{
    std::string body;
    for (const Part& part : parts)
    {
        body += std::string("--") + Boundary + "\r\nContent-Disposition: form-data; name=\""
                + part.name + '"';
        if (!part.filename.empty())
            body += "; filename=\"" + part.filename
                    + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + part.content + "\r\n";
    }
    return body + "--" + Boundary + "--\r\n";
}

inline std::string post(const std::string& path, const std::vector<Part>& parts,
                        const std::string& extra = std::string())
{
    const std::string body = multipart(parts);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra
           + "Content-Type: multipart/form-data; boundary=" + Boundary
           + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string statusLine(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

/// The path of a request below a document.
inline std::string documentRoute(const std::string& docUri, const std::string& rest)
{
    std::string encoded;
    Poco::URI::encode(docUri, ":/?#[]@!$&'()*+,;=%", encoded);
    return "/zorv/" + encoded + '/' + rest;
}
} // namespace convert_e2e

class ConvertToFixture : public DocumentOpenFixture
{
protected:
    /// The loopback peer as a socket of both families shows it, and as IPv4.
    static constexpr const char* TrustLoopback =
        "<net><post_allow><host>::ffff:127\\.0\\.0\\.1</host><host>127\\.0\\.0\\.1</host>"
        "</post_allow></net>";

    /// Conversions on, trusted from the loopback address, with more settings.
    static std::string convertConfig(const std::string& more = std::string(),
                                     bool trustLoopback = true)
    {
        return std::string("<convert_to>true</convert_to>")
               + (trustLoopback ? TrustLoopback : "")
               + more;
    }

    /// Connects and sends; the answer is read by answerOf.
    int sendRequest(const std::string& request) const
    {
        const int fd = connectLoopback(_port);
        if (fd < 0)
            return fd;
        timeval limit{ 60, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sendAll(fd, request);
        return fd;
    }

    static std::string answerOf(int fd) { return fd < 0 ? std::string() : readAll(fd); }

    /// One request; its whole answer, read until the server closes (at most a minute).
    std::string exchange(const std::string& request) const
    {
        return answerOf(sendRequest(request));
    }

    /// The state report's converter count, once it shows the expected value.
    bool waitConverterCount(std::size_t expected)
    {
        const std::string line = "Converter count: " + std::to_string(expected) + '\n';
        return daemon_test::waitFor(
            [&]
            {
                const std::size_t before = _daemon->stderrText().size();
                _daemon->signal(SIGUSR1);
                return _daemon->waitForStderr(line, before, std::chrono::seconds(2));
            });
    }

    /// The upload directory a kit's load line names ("/tmp/convert-to/<dir>"); empty if none.
    static std::string uploadDirectory(const std::string& kitLog)
    {
        const std::regex dir("convert-to(/|%2F)([A-Za-z0-9]{6})");
        std::smatch match;
        return std::regex_search(kitLog, match, dir) ? "/tmp/convert-to/" + match[2].str()
                                                     : std::string();
    }

    /// The nice value of a process; -100 when it cannot be read.
    static int niceOf(int pid)
    {
        const std::string stat = daemon_test::slurp("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return -100;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // Fields after the name: state is the 3rd of the line, nice the 19th.
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19)
                return std::atoi(field.c_str());
        return -100;
    }
};
