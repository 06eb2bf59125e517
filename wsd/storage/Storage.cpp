#include "Storage.hpp"

#include <Poco/Util/Application.h>

#include "ConfigLayers.hpp"
#include "Log.hpp"

bool StorageBase::FilesystemEnabled = false;
bool StorageBase::WopiEnabled = false;
Util::RegexListMatcher StorageBase::WopiHosts;

void StorageBase::initialize()
{
    const Poco::Util::AbstractConfiguration& config = Poco::Util::Application::instance().config();

    FilesystemEnabled = ConfigLayers::getValue(config, "storage.filesystem[@allow]", false);
    WopiEnabled = ConfigLayers::getValue(config, "storage.wopi[@allow]", false);

    WopiHosts.clear();
    for (std::size_t i = 0;; ++i)
    {
        const std::string key = "storage.wopi.host[" + std::to_string(i) + ']';
        if (!config.has(key))
            break;
        const std::string host = config.getString(key, "");
        if (host.empty())
            continue;
        if (ConfigLayers::getValue(config, key + "[@allow]", false))
        {
            LOG_INF("Adding trusted WOPI host: [" << host << "].");
            WopiHosts.allow(host);
        }
        else
        {
            LOG_INF("Adding blocked WOPI host: [" << host << "].");
            WopiHosts.deny(host);
        }
    }
    // TODO: the TLS client context of storage requests, with the WOPI client.
}
