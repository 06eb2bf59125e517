// A configuration layer made from a flat map of keys to values.
#pragma once

#include <map>
#include <string>

#include <Poco/Util/MapConfiguration.h>

// Thread: filled at start-up by the main thread, then only read.
class AppConfigMap final : public Poco::Util::MapConfiguration
{
public:
    explicit AppConfigMap(const std::map<std::string, std::string>& map)
    {
        for (const auto& pair : map)
            setRaw(pair.first, pair.second);
    }
};
