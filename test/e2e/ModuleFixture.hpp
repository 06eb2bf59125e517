// A server whose module framework reads private module directories below the scratch
// directory: descriptions in modules/conf.d, libraries in modules/lib, document roots in
// modules/root. Tests fill them before the server starts.
#pragma once

#include <filesystem>

#include "WebClientFixture.hpp"

class ModuleServer : public WebClientServer
{
protected:
    std::string configDir() const { return dir().path() + "/modules/conf.d"; }
    std::string libraryDir() const { return dir().path() + "/modules/lib"; }
    std::string rootDir() const { return dir().path() + "/modules/root"; }

    /// A module description; detail holds further elements of <detail> (adminPrivilege, ...).
    static std::string description(const std::string& name, const std::string& serviceURI,
                                   const std::string& load, const std::string& detail = "",
                                   const std::string& enable = "true")
    {
        return "<config><module enable=\"" + enable + "\"><detail><name>" + name
               + "</name><serviceURI>" + serviceURI + "</serviceURI>" + detail
               + "</detail><load>" + load + "</load></module></config>\n";
    }

    /// Writes a description file (relative to the description directory).
    void describe(const std::string& file, const std::string& xml) const
    {
        dir().write("modules/conf.d/" + file, xml);
    }

    /// A file below a module's document root.
    void writeModuleFile(const std::string& module, const std::string& relative,
                         const std::string& content) const
    {
        dir().write("modules/root/" + module + "/" + relative, content);
    }

    /// Copies a library the build made (a test plug-in such as "e2e_slow.so", or "alive.so")
    /// into the library directory under the relative name.
    void installLibrary(const std::string& built, const std::string& as) const
    {
        namespace fs = std::filesystem;
        const fs::path target = fs::path(libraryDir()) / as;
        fs::create_directories(target.parent_path());
        for (const fs::path& from : { fs::path(TEST_BIN_DIR) / built,
                                      fs::path(TEST_BIN_DIR) / ".." / "lib" / built })
            if (fs::exists(from))
            {
                fs::copy_file(from, target, fs::copy_options::overwrite_existing);
                return;
            }
        FAIL() << "no built library " << built;
    }

    std::vector<std::pair<std::string, std::string>> moduleEnvironment() const
    {
        return { { "SORVANE_MODULE_CONFIG_DIR", configDir() },
                 { "SORVANE_MODULE_LIBRARY_DIR", libraryDir() },
                 { "SORVANE_MODULE_ROOT_DIR", rootDir() } };
    }

    /// Starts the server (plain HTTP, a free port) with the module directories as written.
    void startWithModules(const std::string& extraConfig = std::string(),
                          const std::vector<std::pair<std::string, std::string>>& extraFiles = {},
                          const std::vector<std::string>& more = {})
    {
        std::filesystem::create_directories(configDir());
        startServer(extraConfig, extraFiles, more, moduleEnvironment());
    }
};
