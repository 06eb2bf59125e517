// Builds the server's layered configuration from XML texts, as start-up does from files.
#pragma once

#include <map>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>

#include "../support/TempDir.hpp"
#include "ConfigLayers.hpp"

/// Defaults, then the given XML as the configuration file, then the overrides.
inline Poco::AutoPtr<Poco::Util::LayeredConfiguration>
makeConfig(const std::string& xmlBody, const std::map<std::string, std::string>& overrides = {})
{
    TempDir dir;
    const std::string file = dir.write("sorvane.xml", "<config>" + xmlBody + "</config>");
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ConfigLayers::addDefaults(*config);
    ConfigLayers::addConfigFile(*config, file);
    ConfigLayers::addOverrides(*config, overrides);
    return config;
}
