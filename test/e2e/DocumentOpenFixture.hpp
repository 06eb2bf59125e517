// The running server with our development kit, local documents allowed, and the lines each kit
// received readable by the test.
#pragma once

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "DaemonFixture.hpp"
#include "DocumentClient.hpp"

class DocumentOpenFixture : public DaemonFixture
{
protected:
    /// Starts the server without TLS, with the extra settings and kit switches.
    void startServer(const std::string& extraConfig = std::string(),
                     std::vector<std::pair<std::string, std::string>> env = {})
    {
        _port = daemon_test::freePort();
        std::filesystem::create_directories(kitDir());
        env.emplace_back("SORVANE_DEVKIT_RECEIVED_DIR", kitDir());
        const std::string config = writeConfig(
            "<ssl><termination>false</termination></ssl>"
            "<storage><filesystem allow=\"true\"/></storage>"
            "<logging><level>information</level></logging>"
            + extraConfig);
        _daemon = start(arguments(config, { "--disable-ssl", "--port=" + std::to_string(_port) }),
                        env);
        ASSERT_TRUE(_daemon->waitForStderr("Ready to accept connections on port "
                                           + std::to_string(_port)))
            << _daemon->stderrText();
    }

    void TearDown() override
    {
        if (!_daemon)
            return;
        _daemon->signal(SIGTERM);
        EXPECT_EQ(0, _daemon->waitExit(std::chrono::seconds(60))) << tail();
        _daemon.reset();
    }

    /// A local document with the content; its file:// URI.
    std::string document(const std::string& name, const std::string& content = "plain bytes")
    {
        return "file://" + dir().write("docs/" + name, content);
    }

    std::unique_ptr<document_e2e::DocumentClient> open(const std::string& docUri)
    {
        return std::make_unique<document_e2e::DocumentClient>(_port, docUri);
    }

    std::string kitDir() const { return dir().path() + "/kits"; }

    /// What each kit received so far, by its pid.
    std::map<int, std::string> kitLogs() const
    {
        std::map<int, std::string> logs;
        for (const auto& entry : std::filesystem::directory_iterator(kitDir()))
        {
            const std::string name = entry.path().filename().string();
            if (name.rfind("kit-", 0) == 0)
                logs[std::atoi(name.c_str() + 4)] = daemon_test::slurp(entry.path().string());
        }
        return logs;
    }

    /// The kit that has a view for the session; 0 until one has.
    int kitOfSession(const std::string& sid) const
    {
        for (const auto& [pid, log] : kitLogs())
            if (log.find("session " + sid + ' ') != std::string::npos)
                return pid;
        return 0;
    }

    /// Waits until some kit got a session line for a session not in skip; the line, with the
    /// session id and the kit's pid.
    std::string waitSessionLine(std::string& sid, int& kitPid,
                                const std::set<std::string>& skip = {})
    {
        const std::regex session("session (\\S+) \\S+ \\S+");
        std::string found;
        daemon_test::waitFor(
            [&]
            {
                for (const auto& [pid, log] : kitLogs())
                {
                    std::istringstream lines(log);
                    std::string line;
                    std::smatch match;
                    while (std::getline(lines, line))
                    {
                        if (!std::regex_match(line, match, session) || skip.count(match[1]))
                            continue;
                        found = line;
                        sid = match[1];
                        kitPid = pid;
                        return true;
                    }
                }
                return false;
            });
        return found;
    }

    /// Waits until the kit's log holds the text.
    bool waitKitLog(int pid, const std::string& text) const
    {
        return daemon_test::waitFor(
            [&]
            {
                auto logs = kitLogs();
                auto it = logs.find(pid);
                return it != logs.end() && it->second.find(text) != std::string::npos;
            });
    }

    std::string kitLog(int pid) const
    {
        auto logs = kitLogs();
        auto it = logs.find(pid);
        return it == logs.end() ? std::string() : it->second;
    }

    /// The names of the server's threads.
    std::set<std::string> threadNames() const
    {
        std::set<std::string> names;
        const std::string tasks = "/proc/" + std::to_string(_daemon->pid()) + "/task";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tasks, ec))
        {
            std::string comm = daemon_test::slurp(entry.path().string() + "/comm");
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            names.insert(comm);
        }
        return names;
    }

    static bool processGone(int pid)
    {
        daemon_test::ProcInfo info;
        return !daemon_test::readProc(pid, info) || info.state == 'Z';
    }

    /// The last part of the server's standard error, for failure messages.
    std::string tail() const
    {
        const std::string err = _daemon ? _daemon->stderrText() : std::string();
        return err.size() > 8000 ? err.substr(err.size() - 8000) : err;
    }

    int _port = 0;
    std::unique_ptr<daemon_test::Daemon> _daemon;
};
