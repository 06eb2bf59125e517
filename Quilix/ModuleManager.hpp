// The module framework's manager: the "ModuleManager" poll of the process. Loading modules and
// routing requests to them come with the plug-in loader.
#pragma once

#include "SocketPoll.hpp"

namespace Quilix
{
// Thread: the "ModuleManager" poll thread; others post with addCallback.
class ModuleManager final : public SocketPoll
{
public:
    /// The single module manager of the process, created on first use.
    static ModuleManager& instance();

    ~ModuleManager() override;

    /// Ends after a turn in which a stop, the termination or the shutdown request is seen.
    void pollingThread() override;

private:
    ModuleManager();
};
} // namespace Quilix
