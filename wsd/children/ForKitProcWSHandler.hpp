// Reads what the forkit tells the server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "WebSocketHandler.hpp"

// Thread: the prisoner poll thread; the segfault count is atomic.
class ForKitProcWSHandler final : public WebSocketHandler
{
public:
    ForKitProcWSHandler(const std::weak_ptr<StreamSocket>& socket,
                        const Poco::Net::HTTPRequest& request)
        : WebSocketHandler(socket, request)
    {
    }
    ~ForKitProcWSHandler() override;

    void handleMessage(const std::vector<char>& data) override;

    /// The count of a "segfaultcount" line's second token; false when it is not one.
    static bool parseSegFaultCount(const std::string& token, int& count);

    /// Kits reported crashed since start; the admin console takes them over later.
    static int getSegFaultCount();
};
