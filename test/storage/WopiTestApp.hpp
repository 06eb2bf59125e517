// A server application object that is never run: it gives the storage code the configuration
// it reads through the application (built-in defaults, then the test's settings).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <Poco/Util/Application.h>

#include "ConfigLayers.hpp"

// Thread: the test's thread; one at a time in a process.
class WopiTestApp : public Poco::Util::Application
{
public:
    explicit WopiTestApp(const std::map<std::string, std::string>& settings = {})
    {
        ConfigLayers::addDefaults(config());
        ConfigLayers::addOverrides(config(), settings);
    }

protected:
    int main(const std::vector<std::string>&) override { return EXIT_OK; }
};
