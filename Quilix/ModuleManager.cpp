// Making the manager: the module directories and the loading of the modules they hold, and the
// lookups and lists over the module table that results.
#include "ModuleManager.hpp"

#include <cstdlib>

#include "Base.hpp"
#include "ModuleLoader.hpp"
#include "ModuleTable.hpp"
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
    ModuleLoader(mDirectories, mModules).loadAll();
}

ModuleManager::~ModuleManager() = default;

void ModuleManager::loadModulesFromDirectory(const std::string& directory, const std::string& type)
{
    ModuleLoader(mDirectories, mModules).loadModulesFromDirectory(directory, type);
}

bool ModuleManager::loadModuleConfig(const std::string& file)
{
    return ModuleLoader(mDirectories, mModules).loadModuleConfig(file);
}

std::string ModuleManager::findModule(const std::string& directory, const std::string& name) const
{
    return ModuleLoader::findModule(directory, name);
}

std::shared_ptr<Module::Base> ModuleManager::loadModule(const std::string& file)
{
    return ModuleLoader(mDirectories, mModules).loadModule(file);
}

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
    return ModuleTable::findByName(mModules, name);
}

std::vector<Module::Detail> ModuleManager::getAllModuleDetails() const
{
    return ModuleTable::allDetails(mModules);
}

std::string ModuleManager::getAdminModuleDetailsJsonString(const std::string& langTag) const
{
    return ModuleTable::adminDetailsJson(mModules, langTag);
}
} // namespace Quilix
