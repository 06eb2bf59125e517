// The liveness module: every request on its service address gets a fixed success answer, so a
// caller can tell that the server and its module framework are up and dispatching.
#pragma once

#include <memory>

#include "Base.hpp"

// Thread: module agents, several at once; it keeps no state.
class Alive final : public Quilix::Module::Base
{
public:
    /// 200 with the body "OK", or with an empty body for HEAD; then the end of the connection.
    void handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails& requestDetails,
                       const std::shared_ptr<StreamSocket>& socket) override;
};

/// The plug-in's entry point: a new module with empty details, completed by the manager.
extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo();
