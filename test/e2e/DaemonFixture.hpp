// A scratch state directory with a configuration file for one run of the server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/TempDir.hpp"
#include "Daemon.hpp"

class DaemonFixture : public ::testing::Test
{
protected:
    static std::string program() { return std::string(TEST_BIN_DIR) + "/sorvane"; }

    /// Writes the configuration: jails, templates and web root below the scratch directory,
    /// then extra, the body of further settings.
    std::string writeConfig(const std::string& extra = std::string()) const
    {
        const std::string& root = _dir.path();
        _dir.write("systemplate/etc/hosts", "127.0.0.1 localhost\n");
        _dir.write("www/discovery.xml",
                   "<wopi-discovery><net-zone><app name=\"writer\">"
                   "<action name=\"edit\" ext=\"odt\"/></app></net-zone></wopi-discovery>\n");
        return _dir.write("sorvane.xml",
                          "<config><sys_template_path>" + root
                              + "/systemplate</sys_template_path><child_root_path>" + root
                              + "/jails</child_root_path><file_server_root_path>" + root
                              + "/www</file_server_root_path>" + extra + "</config>");
    }

    /// The arguments every run gets, then the given ones.
    std::vector<std::string> arguments(const std::string& configFile,
                                       const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> args{ "--config-file=" + configFile,
                                       "--config-dir=" + _dir.path() + "/conf.d",
                                       "--disable-zorv-user-checking",
                                       "--override=mount_jail_tree=false" };
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::unique_ptr<daemon_test::Daemon>
    start(const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        return std::make_unique<daemon_test::Daemon>(program(), args, _dir.path(), env,
                                                     _ownProcessGroup);
    }

    /// Runs the server to its end; the code, or -1 when it did not end within the limit.
    int run(const std::vector<std::string>& args, std::string& err,
            std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        auto daemon = start(args);
        const int code = daemon->waitExit(limit);
        err = daemon->stderrText();
        return code;
    }

    const TempDir& dir() const { return _dir; }

    /// Whether the next start makes the server the leader of a process group of its own.
    bool _ownProcessGroup = false;

private:
    TempDir _dir;
};
