// A server of our own for a benchmark: started in a scratch directory with our development kit,
// its log in stderr.txt there, and stopped with every kit it left behind.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.hpp"
#include "WaitFor.hpp"

namespace bench
{
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Resident memory of a process in kB, from /proc/<pid>/status; -1 when unknown.
inline long residentKb(pid_t pid)
{
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

/// The server beside this program. It runs in its own scratch directory: the path must not be
/// relative.
inline std::string serverBesideThisProgram(const char* argv0)
{
    char self[4096] = {};
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string program = len > 0 ? std::string(self, len) : std::string(argv0);
    return program.substr(0, program.rfind('/') + 1) + "sorvane";
}

/// A server path given on the command line, made absolute.
inline std::string absoluteServer(const std::string& value)
{
    char* real = ::realpath(value.c_str(), nullptr);
    const std::string path = real ? real : value;
    std::free(real);
    return path;
}

/// Starts the server on the port with local documents allowed and prespawn kits ready; extra
/// settings go into the configuration.
inline pid_t startServer(const std::string& server, const TempDir& dir, int port, int prespawn,
                         const std::string& extraConfig = std::string())
{
    const std::string root = dir.path();
    dir.write("systemplate/etc/hosts", "127.0.0.1 localhost\n");
    dir.write("www/discovery.xml",
              "<wopi-discovery><net-zone><app name=\"writer\"><action name=\"edit\" "
              "ext=\"odt\"/></app></net-zone></wopi-discovery>\n");
    const std::string config = dir.write(
        "sorvane.xml",
        "<config><sys_template_path>" + root + "/systemplate</sys_template_path><child_root_path>"
            + root + "/jails</child_root_path><file_server_root_path>" + root
            + "/www</file_server_root_path><ssl><termination>false</termination></ssl>"
              "<storage><filesystem allow=\"true\"/></storage><logging><level>warning</level>"
              "</logging><num_prespawn_children>"
            + std::to_string(prespawn) + "</num_prespawn_children>" + extraConfig + "</config>");
    const std::vector<std::string> args
        = { server, "--config-file=" + config, "--config-dir=" + root + "/conf.d",
            "--disable-zorv-user-checking", "--override=mount_jail_tree=false", "--disable-ssl",
            "--port=" + std::to_string(port) };

    // Orphaned kits come to this process, so none outlives the run.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int err = ::open((root + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::chdir(root.c_str()) != 0)
            ::_exit(127);
        ::dup2(err, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

inline void stopServer(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const bool ended = testsupport::waitFor([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                                            std::chrono::seconds(120));
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Kits the server left behind came to us.
    while (::waitpid(-1, nullptr, WNOHANG) > 0)
    {
    }
}
} // namespace bench
