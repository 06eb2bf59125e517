// A kit process: one sandboxed engine process that serves one document.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "KitOwner.hpp"
#include "WSProcess.hpp"

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: as WSProcess; _jailId and _smapsFD are set in the constructor, _docBroker by the
// broker thread that takes the kit.
class ChildProcess final : public WSProcess
{
public:
    /// Answers the kit's upgrade request and takes the descriptor it passed, if any.
    ChildProcess(int pid, const std::string& jailId, const std::shared_ptr<StreamSocket>& socket,
                 const Poco::Net::HTTPRequest& request);
    ~ChildProcess() override;

    /// The kit link's largest message in either direction; the forkit passes it to its kits.
    /// Set at start-up; atomic, as tests change it while the prisoner poll runs.
    static std::atomic<uint64_t> MaxMessageSize;
    /// Fits the kit link to the largest client message or upload: it carries either with
    /// the command words that come with it.
    static void fitLargestClientMessage(uint64_t bytes);

    const std::string& getJailId() const { return _jailId; }
    int getSMapsFD() const { return _smapsFD; }
    std::shared_ptr<KitOwner> getDocumentBroker() const { return _docBroker.lock(); }

    /// Binds the kit to its broker; the kit's socket moves into the broker's poll.
    void setDocumentBroker(const std::shared_ptr<KitOwner>& docBroker);

private:
    const std::string _jailId;
    std::weak_ptr<KitOwner> _docBroker;
    int _smapsFD;
};
