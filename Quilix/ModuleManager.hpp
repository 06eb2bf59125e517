// The module framework's manager: the "ModuleManager" poll of the process, and the first say on
// every client request. Loading modules and running them on agents come with the plug-in
// loader; until then no module takes a request. Matching runs on the thread of the poll that
// owns the client socket and reads only the module table, which does not change after start-up.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "SocketPoll.hpp"

class RequestDetails;
class SocketDisposition;

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

namespace Quilix
{
namespace Module
{
class Base;
} // namespace Module

// Thread: the "ModuleManager" poll thread, others post with addCallback; request matching runs
// on the client socket's poll thread and only reads the module table.
class ModuleManager final : public SocketPoll
{
public:
    /// The single module manager of the process, created on first use.
    static ModuleManager& instance();

    ~ModuleManager() override;

    /// Ends after a turn in which a stop, the termination or the shutdown request is seen.
    void pollingThread() override;

    /// Offers a parsed request to the modules; true when one took it, and the disposition then
    /// moves the socket to the module's agent.
    bool handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails& details,
                       SocketDisposition& disposition);

    /// The module whose service or admin page the request is for, or none.
    std::shared_ptr<Module::Base> handleByModule(const RequestDetails& details) const;

    /// The first module in table order whose name is exactly this, or none.
    std::shared_ptr<Module::Base> getModuleByName(const std::string& name) const;

    /// The admin-page entries of the modules that have an admin page, as a compact JSON array
    /// translated for the language ("[]" when there are none).
    std::string getAdminModuleDetailsJsonString(const std::string& langTag) const;

private:
    ModuleManager();

    /// Library or description path to module; written only while the manager is constructed.
    std::map<std::string, std::shared_ptr<Module::Base>> mModules;
};
} // namespace Quilix
