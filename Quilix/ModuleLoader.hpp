// Fills a module table from the module directories: every description file below the description
// directory, the plug-in library it names below the library directory, and the document root of
// each module. A description or library that fails is logged and left out; loading never throws.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ModuleManager.hpp"

namespace Quilix
{
class XMLConfig;

/// Library or description path to module, in the order requests are offered to modules.
using ModuleMap = std::map<std::string, std::shared_ptr<Module::Base>>;

// Thread: the one that constructs the module manager (or a test); it alone writes the table.
class ModuleLoader
{
public:
    ModuleLoader(const ModuleDirectories& directories, ModuleMap& modules);

    /// Loads every description below the description directory.
    void loadAll();

    void loadModulesFromDirectory(const std::string& directory, const std::string& type);
    /// True when the file is a module description ("xml" with an enable attribute), whatever
    /// becomes of its module.
    bool loadModuleConfig(const std::string& file);
    /// The library file of that name below the directory, depth first; "" when none.
    static std::string findModule(const std::string& directory, const std::string& name);
    /// Loads a plug-in library and registers its module under the path; none on failure.
    std::shared_ptr<Module::Base> loadModule(const std::string& file);
    bool alreadyLoaded(const std::string& key) const;

private:
    /// The module of one enabled description; throws on a malformed description.
    void loadDescribedModule(const std::string& file, const XMLConfig& config,
                             std::string& registeredKey);
    void loadLibraryModule(const std::string& file, const std::string& load,
                           const Module::Detail& described, const std::string& documentRoot,
                           std::string& registeredKey);
    void addPlainModule(const std::string& file, const Module::Detail& described,
                        const std::string& documentRoot, std::string& registeredKey);

    const ModuleDirectories mDirectories;
    ModuleMap& mModules;
};
} // namespace Quilix
