// The module framework's manager: the "ModuleManager" poll of the process, and the first say on
// every client request. It loads the modules from their description files when it is made, hands
// module requests to agent threads and module admin WebSockets to its own poll. Matching runs on
// the thread of the poll that owns the client socket and reads only the module table, which does
// not change after start-up.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SocketPoll.hpp"

class RequestDetails;
class SocketDisposition;
class StreamSocket;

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
struct Detail;
} // namespace Module
class ModuleAgent;
class ConvertBroker;

/// Where modules come from. The build fixes the defaults; each can be replaced by its
/// environment variable (SORVANE_MODULE_CONFIG_DIR, SORVANE_MODULE_LIBRARY_DIR,
/// SORVANE_MODULE_ROOT_DIR), read when the manager is made, for tests and relocated installs.
// Thread: any; a value.
struct ModuleDirectories
{
    std::string configDir;
    std::string libraryDir;
    std::string documentRootDir;

    static ModuleDirectories fromEnvironment();
};

// Thread: the "ModuleManager" poll thread, others post with addCallback; request matching and
// the module lists run on any thread and only read the module table; mAgents is guarded by
// mAgentsMutex, the conversion brokers by mConvertBrokersMutex (a leaf: nothing is called out
// or locked under it).
class ModuleManager final : public SocketPoll
{
public:
    /// The single module manager of the process, created (and its modules loaded) on first use.
    static ModuleManager& instance();

    ~ModuleManager() override;

    /// Ends after a turn in which a stop, the termination or the shutdown request is seen.
    void pollingThread() override;

    // Loading (at construction only).
    void loadModulesFromDirectory(const std::string& directory, const std::string& type);
    /// True when the file is a module description ("xml" with an enable attribute).
    bool loadModuleConfig(const std::string& file);
    /// The library file of that name below the directory, depth first; "" when none.
    std::string findModule(const std::string& directory, const std::string& name) const;
    /// Loads a plug-in library and registers its module under the path; none on failure.
    std::shared_ptr<Module::Base> loadModule(const std::string& file);
    bool alreadyLoaded(const std::string& key) const;

    // Lookups and lists (any thread).
    bool hasModule(const std::string& name) const;
    /// The first module in table order whose name is exactly this, or none.
    std::shared_ptr<Module::Base> getModuleByName(const std::string& name) const;
    std::vector<Module::Detail> getAllModuleDetails() const;
    /// The admin-page entries of the modules that have an admin page, as a compact JSON array
    /// translated for the language ("[]" when there are none).
    std::string getAdminModuleDetailsJsonString(const std::string& langTag) const;
    void dump() {}

    // Routing (the client socket's poll thread).
    /// Offers a parsed request to the modules; true when one took it, and the disposition then
    /// moves the socket to the module's agent or to this poll.
    bool handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails& details,
                       SocketDisposition& disposition);
    /// The module whose service or admin page the request is for, or none.
    std::shared_ptr<Module::Base> handleByModule(const RequestDetails& details) const;
    /// Upgrades a module admin WebSocket; true when its handler is installed.
    bool handleAdminWebsocketRequest(const std::string& moduleName,
                                     const std::weak_ptr<StreamSocket>& socket,
                                     const Poco::Net::HTTPRequest& request);

    /// Queues, on this poll, the removal of agents whose thread has ended.
    void cleanupDeadAgents();
    /// Queues, on this poll, the disposal of ended conversion brokers.
    void cleanupDocBrokers();

    /// Any thread: a registered conversion broker for the local file, to be saved in the format
    /// with the options; none when the open documents and conversions are at the server's
    /// document limit. Throws when the path makes no document URI.
    std::shared_ptr<ConvertBroker> createConvertBroker(const std::string& fromPath,
                                                       const std::string& format,
                                                       const std::string& options);

    const ModuleDirectories& getDirectories() const { return mDirectories; }

private:
    ModuleManager();

    ModuleDirectories mDirectories;
    /// Library or description path to module; written only while the manager is constructed.
    std::map<std::string, std::shared_ptr<Module::Base>> mModules;

    /// This thread: moves the ended conversion brokers out under the lock, then disposes of
    /// them and joins them; all of them when the manager ends.
    void disposeOfConvertBrokers(bool all);

    std::mutex mAgentsMutex;
    /// In creation order; guarded by mAgentsMutex.
    std::list<std::shared_ptr<ModuleAgent>> mAgents;

    std::mutex mConvertBrokersMutex;
    /// By document key; guarded by mConvertBrokersMutex.
    std::map<std::string, std::shared_ptr<ConvertBroker>> mConvertBrokers;
    /// Brokers another took the key of, kept until they have ended; guarded by
    /// mConvertBrokersMutex.
    std::vector<std::shared_ptr<ConvertBroker>> mReplacedConvertBrokers;
    /// How soon a clean-up that found a broker still ending looks again.
    static constexpr int ConvertBrokerRecheckMicroS = 100 * 1000;
    /// This thread: a clean-up found a broker that was stopped but not yet gone, so the poll
    /// looks again soon.
    bool mConvertBrokersEnding = false;
};
} // namespace Quilix
