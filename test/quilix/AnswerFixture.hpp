// A module's answer written to a socket pair: the test builds the request, lets the code under
// test answer on the socket and reads the head and body from the other end.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "../support/StreamSocketPairTest.hpp"
#include "RequestDetails.hpp"
#include "ZORVWSD.hpp"

/// A request as a browser sends it to the server on localhost.
inline Poco::Net::HTTPRequest makeRequest(const std::string& method, const std::string& uri,
                                          const std::map<std::string, std::string>& headers = {})
{
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost("localhost:9980");
    for (const auto& header : headers)
        request.set(header.first, header.second);
    return request;
}

/// The details of a GET (a WebSocket upgrade when asked) without a service root.
inline RequestDetails makeDetails(const std::string& uri, bool webSocket = false)
{
    Poco::Net::HTTPRequest get = makeRequest("GET", uri);
    if (webSocket)
        get.set("Upgrade", "websocket");
    return RequestDetails(get, "");
}

class AnswerFixture : public StreamSocketPairTest
{
protected:
    void SetUp() override
    {
        StreamSocketPairTest::SetUp();
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
        ZORVWSD::ServiceRoot.clear();
        ZORVWSD::AdminEnabled = true;
    }

    void TearDown() override
    {
        ZORVWSD::AdminEnabled = true;
        StreamSocketPairTest::TearDown();
    }

    /// Everything written so far, once the socket's buffer has gone out.
    std::string written()
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline)
        {
            socket->writeOutgoingData();
            got += peerOutput();
            if (socket->getOutBuffer().empty())
                break;
        }
        return got;
    }

    /// Parses the head into response and returns the body; "" when no head came.
    std::string answer(Poco::Net::HTTPResponse& response)
    {
        const std::string all = written();
        const std::size_t end = all.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::string();
        std::istringstream head(all.substr(0, end + 4));
        response.read(head);
        return all.substr(end + 4);
    }
};
