// One request over a fresh loopback TCP connection; the answer is read until the server closes.
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <Poco/Base64Encoder.h>

#include "../support/LoopbackConnect.hpp"
#include "../support/ReadAll.hpp"
#include "../support/SendAll.hpp"

namespace routing_e2e
{
inline std::string exchange(int port, const std::string& request)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // What the server answers to a partly sent request is still its answer.
    sendAll(fd, request);
    return readAll(fd);
}

inline std::string get(const std::string& uri, const std::string& host,
                       const std::string& extra = std::string(), const std::string& method = "GET")
{
    return method + ' ' + uri + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

inline std::string body(const std::string& answer)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

/// The value of a header of the answer's head, empty when absent.
inline std::string header(const std::string& answer, const std::string& name)
{
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

/// The request line of Basic credentials.
inline std::string basic(const std::string& user, const std::string& password)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << user << ':' << password;
    encoder.close();
    return "Authorization: Basic " + out.str() + "\r\n";
}
} // namespace routing_e2e
