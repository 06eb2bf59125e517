// Builds the server's layered configuration from XML texts, as start-up does from files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>

#include "ConfigLayers.hpp"

class ScratchDir
{
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/sorvane-config-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        _path = made ? made : "";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return _path; }

    /// Writes a file below the directory and returns its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string path = _path + '/' + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << content;
        return path;
    }

private:
    std::string _path;
};

/// Defaults, then the given XML as the configuration file, then the overrides.
inline Poco::AutoPtr<Poco::Util::LayeredConfiguration>
makeConfig(const std::string& xmlBody, const std::map<std::string, std::string>& overrides = {})
{
    ScratchDir dir;
    const std::string file = dir.write("sorvane.xml", "<config>" + xmlBody + "</config>");
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    ConfigLayers::addDefaults(*config);
    ConfigLayers::addConfigFile(*config, file);
    ConfigLayers::addOverrides(*config, overrides);
    return config;
}
