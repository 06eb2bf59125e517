// The forkit: the process that forks the kits on request.
#pragma once

#include <memory>

#include "WSProcess.hpp"

namespace Poco
{
namespace Net
{
class HTTPRequest;
} // namespace Net
} // namespace Poco

// Thread: the prisoner poll thread (ZORVWSD::ForKitProc is written there).
class ForKitProcess final : public WSProcess
{
public:
    /// Answers the upgrade and makes its own handler read the forkit's frames.
    ForKitProcess(int pid, const std::shared_ptr<StreamSocket>& socket,
                  const Poco::Net::HTTPRequest& request);
};
