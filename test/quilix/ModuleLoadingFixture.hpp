// A module loader over private module directories (descriptions in conf.d, libraries in lib,
// document roots in root) that tests fill with description files and built test plug-ins.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/TempDir.hpp"
#include "Base.hpp"
#include "ModuleLoader.hpp"

class ModuleLoadingFixture : public ::testing::Test
{
protected:
    std::string configDir() const { return dir / "conf.d"; }
    std::string libraryDir() const { return dir / "lib"; }
    std::string rootDir() const { return dir / "root"; }

    /// A description; enable is the whole attribute ("" for none), detail the inner elements.
    static std::string description(const std::string& detail, const std::string& load,
                                   const std::string& enable = "enable=\"true\"")
    {
        return "<config><module " + enable + "><detail>" + detail + "</detail><load>" + load
               + "</load></module></config>\n";
    }

    static std::string named(const std::string& name, const std::string& more = "")
    {
        return "<name>" + name + "</name>" + more;
    }

    /// Writes a description file below the description directory and returns its path.
    std::string describe(const std::string& file, const std::string& xml) const
    {
        return dir.write("conf.d/" + file, xml);
    }

    /// Copies the built test plug-in quilix_<plugin>.so into the library directory.
    std::string install(const std::string& plugin, const std::string& as) const
    {
        namespace fs = std::filesystem;
        const fs::path target = fs::path(libraryDir()) / as;
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(TEST_BIN_DIR) / ("quilix_" + plugin + ".so"), target,
                      fs::copy_options::overwrite_existing);
        return target.string();
    }

    std::shared_ptr<Quilix::Module::Base> moduleAt(const std::string& key) const
    {
        const auto it = modules.find(key);
        return it == modules.end() ? nullptr : it->second;
    }

    /// What the test plug-in "modloadown" saw when it was initialised.
    static std::string initialisation(Quilix::Module::Base& module)
    {
        return module.handleAdminMessage(StringVector());
    }

    TempDir dir;
    Quilix::ModuleMap modules;
    Quilix::ModuleLoader loader{ Quilix::ModuleDirectories{ configDir(), libraryDir(), rootDir() },
                                 modules };
};
