#include "ChildProcess.hpp"

#include <algorithm>
#include <unistd.h>

#include "KitProcesses.hpp"
#include "Log.hpp"
#include "StreamSocket.hpp"
#include "WebSocketHandler.hpp"
#include "ZORVWSD.hpp"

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
    // Whoever lets the kit go last is done with its jail: its broker does so at the end of its
    // thread, after the final upload or recovery copy, both made from the jailed file. The
    // forkit removes the jail once the kit has ended too.
    // The kit named its jail: a blank or a line end in it would make another forkit command.
    const bool oneWord = std::all_of(_jailId.begin(), _jailId.end(),
                                     [](unsigned char c) { return c > ' ' && c < 0x7f; });
    if (!_jailId.empty() && oneWord)
        ZORVWSD::sendMessageToForKit("releasejail " + _jailId);
}

void ChildProcess::setDocumentBroker(const std::shared_ptr<KitOwner>& docBroker)
{
    _docBroker = docBroker;
    if (docBroker && getSocket())
        docBroker->addSocketToPoll(getSocket());
}
