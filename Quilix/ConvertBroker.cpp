#include "ConvertBroker.hpp"

#include "ModuleManager.hpp"
#include "StreamSocket.hpp"

namespace Quilix
{
ConvertBroker::ConvertBroker(const std::string& uri, const Poco::URI& uriPublic,
                             const std::string& docKey, const std::string& format,
                             const std::string& options)
    : ConversionBroker(uri, uriPublic, docKey, format, options)
    , mLoadedCallbackDone(false)
{
}

ConvertBroker::~ConvertBroker() = default;

void ConvertBroker::setLoadedCallback(std::function<void()> callback)
{
    mLoadedCallback = std::move(callback);
    mLoadedCallbackDone = false;
}

bool ConvertBroker::loadDocument(const std::shared_ptr<StreamSocket>& socket, bool isReadOnly)
{
    const std::string id = "ConvertBroker-" + std::to_string(socket->getFD());
    if (!makeSession(id, isReadOnly, "convert-broker"))
    {
        // Never started: the clean-up takes it as gone.
        abandonUnused("nosession");
        return false;
    }
    handOver(socket);
    return true;
}

void ConvertBroker::setLoaded()
{
    DocumentBroker::setLoaded();
    if (!mLoadedCallback)
    {
        saveAsDocument();
        return;
    }
    if (mLoadedCallbackDone)
        return;
    mLoadedCallbackDone = true;
    mLoadedCallback();
}

void ConvertBroker::pollThread()
{
    DocumentBroker::pollThread();
    ModuleManager::instance().cleanupDocBrokers();
}
} // namespace Quilix
