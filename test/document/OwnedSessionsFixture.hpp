// Sessions of a broker whose thread never starts: the test's thread acts as their owner, and
// every session made is disposed of when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "../support/RecordingProtocol.hpp"
#include "TestBroker.hpp"

#include "ClientSession.hpp"
#include "DocumentBroker.hpp"
#include "RequestDetails.hpp"
#include "ZORVWSD.hpp"

class OwnedSessionsFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZORVWSD::SSLEnabled.set(false);
        ZORVWSD::SSLTermination.set(false);
    }

    void TearDown() override
    {
        broker->getSessionsForTest().clear();
        for (const std::weak_ptr<ClientSession>& weak : _made)
        {
            if (const std::shared_ptr<ClientSession> made = weak.lock())
                made->dispose();
        }
    }

    /// A registered session is in the broker's map, so that it may reach the kit.
    std::shared_ptr<ClientSession>
    newSession(bool readOnly, bool registered, const std::string& id = "0a1",
               const std::string& host = "example.com:9980",
               const Poco::URI& uriPublic = Poco::URI("file:///tmp/doc.odt"))
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/zorv/doc/ws");
        request.setHost(host);
        const RequestDetails details(request, "");
        auto made
            = std::make_shared<ClientSession>(protocol, id, broker, uriPublic, readOnly, details);
        made->construct();
        if (registered)
            broker->getSessionsForTest()[made->getId()] = made;
        _made.push_back(made);
        return made;
    }

    std::shared_ptr<DocumentBroker> broker = testsupport::makeBroker("docKey");
    std::shared_ptr<RecordingProtocol> protocol = std::make_shared<RecordingProtocol>();

private:
    std::vector<std::weak_ptr<ClientSession>> _made;
};
