// Making the manager: the module directories and the loading of the modules they hold, and the
// lookups and lists over the module table that results.
#include "ModuleManager.hpp"

#include <cstdlib>
#include <sstream>

#include <Poco/JSON/Object.h>

#include "Base.hpp"
#include "QuilixConstants.hpp"

namespace
{
std::string fromEnvironment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}
} // namespace

namespace Quilix
{
ModuleDirectories ModuleDirectories::fromEnvironment()
{
    return ModuleDirectories{ ::fromEnvironment("SORVANE_MODULE_CONFIG_DIR", ModuleConfigDir),
                              ::fromEnvironment("SORVANE_MODULE_LIBRARY_DIR", ModuleLibraryDir),
                              ::fromEnvironment("SORVANE_MODULE_ROOT_DIR",
                                                ModuleDocumentRootDir) };
}

ModuleManager& ModuleManager::instance()
{
    static ModuleManager manager;
    return manager;
}

ModuleManager::ModuleManager()
    : SocketPoll("ModuleManager")
    , mDirectories(ModuleDirectories::fromEnvironment())
{
    loadModulesFromDirectory(mDirectories.configDir, "xml");
}

ModuleManager::~ModuleManager() = default;

// TODO(modules): loading from the description files.
void ModuleManager::loadModulesFromDirectory(const std::string&, const std::string&) {}

bool ModuleManager::loadModuleConfig(const std::string&) { return false; }

std::string ModuleManager::findModule(const std::string&, const std::string&) const
{
    return std::string();
}

std::shared_ptr<Module::Base> ModuleManager::loadModule(const std::string&) { return nullptr; }

bool ModuleManager::alreadyLoaded(const std::string& key) const
{
    return mModules.count(key) != 0;
}

bool ModuleManager::hasModule(const std::string& name) const
{
    return getModuleByName(name) != nullptr;
}

std::shared_ptr<Module::Base> ModuleManager::getModuleByName(const std::string& name) const
{
    for (const auto& entry : mModules)
        if (entry.second && entry.second->getDetail().name == name)
            return entry.second;
    return nullptr;
}

std::vector<Module::Detail> ModuleManager::getAllModuleDetails() const
{
    std::vector<Module::Detail> details;
    for (const auto& entry : mModules)
        if (entry.second)
            details.push_back(entry.second->getDetail());
    return details;
}

std::string ModuleManager::getAdminModuleDetailsJsonString(const std::string& langTag) const
{
    std::ostringstream oss;
    oss << '[';
    const char* separator = "";
    for (const auto& entry : mModules)
    {
        if (!entry.second || entry.second->getDetail().adminServiceURI.empty())
            continue;
        oss << separator;
        entry.second->getAdminDetailJson(langTag)->stringify(oss);
        separator = ",";
    }
    oss << ']';
    return oss.str();
}
} // namespace Quilix
