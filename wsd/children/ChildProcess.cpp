#include "ChildProcess.hpp"

#include <unistd.h>

#include "KitProcesses.hpp"
#include "Log.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"

namespace
{
/// Room for the command words and prefixes around a client's bytes.
constexpr uint64_t LinkHeadroom = uint64_t(1024) * 1024;
} // namespace

std::atomic<uint64_t> ChildProcess::MaxMessageSize(uint64_t(256) * 1024 * 1024 + LinkHeadroom);

void ChildProcess::fitLargestClientMessage(uint64_t bytes)
{
    MaxMessageSize = bytes > UINT64_MAX - LinkHeadroom ? UINT64_MAX : bytes + LinkHeadroom;
}

ChildProcess::ChildProcess(int pid, const std::string& jailId,
                           const std::shared_ptr<StreamSocket>& socket,
                           const Poco::Net::HTTPRequest& request)
    : WSProcess("ChildProcess", pid, socket, std::make_shared<WebSocketHandler>(socket, request))
    , _jailId(jailId)
    , _smapsFD(socket ? socket->takeIncomingFD() : -1)
{
    KitProcesses::add(pid, jailId);
}

ChildProcess::~ChildProcess()
{
    if (_smapsFD >= 0)
    {
        ::close(_smapsFD);
        _smapsFD = -1;
    }
    _docBroker.reset();
}

void ChildProcess::setDocumentBroker(const std::shared_ptr<KitOwner>& docBroker)
{
    _docBroker = docBroker;
    if (docBroker && getSocket())
        docBroker->addSocketToPoll(getSocket());
}
