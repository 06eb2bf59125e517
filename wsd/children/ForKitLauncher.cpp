// Starting the forkit, noticing its end, and starting it again.
#include <chrono>
#include <iostream>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Admin.hpp"
#include "ChildProcess.hpp"
#include "ForKitProcess.hpp"
#include "Log.hpp"
#include "PrisonerPoll.hpp"
#include "ProcUtil.hpp"
#include "SigUtil.hpp"
#include "SpareKitPool.hpp"
#include "SpawnUtil.hpp"
#include "StringVector.hpp"
#include "Unit.hpp"
#include "ZORVWSD.hpp"

std::atomic<int> ZORVWSD::ForKitProcId{ -1 };
std::shared_ptr<ForKitProcess> ZORVWSD::ForKitProc;

namespace
{
/// How long a replaced forkit may take to become reapable after SIGKILL.
constexpr int ReapAttempts = 100;
constexpr std::chrono::milliseconds ReapInterval{ 10 };

std::string forKitProgramPath()
{
    std::string dir = Util::getApplicationPath();
    if (dir.empty())
    {
        char exe[4096];
        const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (len > 0)
        {
            dir.assign(exe, len);
            dir.erase(dir.rfind('/') + 1);
        }
    }
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "sorvaneforkit";
}

std::string join(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += ' ' + arg;
    return text;
}

/// Reaps a forkit we let go of, so that it does not stay a zombie.
void reapOldForKit(int pid)
{
    int status = 0;
    for (int i = 0; i < ReapAttempts; ++i)
    {
        const pid_t rc = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (rc != 0)
            return;
        if (::kill(pid, 0) != 0)
            return;
        std::this_thread::sleep_for(ReapInterval);
    }
}

void relaunchOrShutdown(const char* failure)
{
    if (SigUtil::getShutdownRequestFlag() || SigUtil::getTerminationFlag())
        return;
    if (!ZORVWSD::createForKit())
    {
        std::cerr << failure << std::endl;
        LOG_FTL(failure);
        SigUtil::requestShutdown();
    }
}
} // namespace

std::vector<std::string> ZORVWSD::getForKitArguments()
{
    const PerDocumentLimits limits = Admin::instance().defaultLimits();

    std::vector<std::string> args;
    args.push_back("--cvsubpath=cv");
    args.push_back("--systemplate=" + SysTemplate);
    args.push_back("--cvtemplate=" + CvTemplate);
    args.push_back("--childroot=" + ChildRoot);
    args.push_back("--clientport=" + std::to_string(ClientPortNumber));
    args.push_back("--masterport=" + MasterLocation);
    args.push_back("--rlimits=limit_virt_mem_mb:" + std::to_string(limits.limit_virt_mem_mb) +
                   ";limit_stack_mem_kb:" + std::to_string(limits.limit_stack_mem_kb) +
                   ";limit_file_size_mb:" + std::to_string(limits.limit_file_size_mb) +
                   ";limit_num_open_files:" + std::to_string(limits.limit_num_open_files));
    UnitWSD* unit = UnitWSD::get();
    if (unit && unit->hasKitHooks())
        args.push_back("--unitlib=" + UnitBase::UnitLibPath);
    args.push_back("--version");
    if (NoCapsForKit)
        args.push_back("--nocaps");
    if (NoSeccomp)
        args.push_back("--noseccomp");
    args.push_back("--ui=" + UserInterface);
    args.push_back("--pdfdpi=" + std::to_string(PdfViewerDPI));
    args.push_back("--maxmessagesize=" + std::to_string(ChildProcess::MaxMessageSize.load()));
    if (!CheckZorvUser)
        args.push_back("--disable-zorv-user-checking");
    return args;
}

bool ZORVWSD::createForKit()
{
    LOG_INF("Creating new forkit process.");
    const std::vector<std::string> args = getForKitArguments();
    const std::string program = forKitProgramPath();

    const int oldPid = ForKitProcId;
    ForKitProcId = -1;
    Admin::instance().recordForkitPid(-1);

    // Releasing the old object kills its process if that still runs.
    ForKitProc.reset();
    PrisonerPoll::instance().setForKitProcess(std::weak_ptr<ForKitProcess>());
    if (oldPid > 0)
        reapOldForKit(oldPid);

    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        ++OutstandingForks;
        LastForkRequestTime = std::chrono::steady_clock::now();
    }

    LOG_INF("Launching forkit process: " << program << join(args));
    try
    {
        // Its own session, and its kits with it: a terminal's Ctrl+C reaches only the server,
        // whose ordered shutdown saves the documents before it stops them.
        ForKitProcId = Util::spawnProcess(program, Util::toStringVector(args), nullptr, nullptr,
                                          Util::ProcessGroup::OwnSession);
        LOG_INF("Forkit process launched: " << ForKitProcId);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to launch the forkit: " << exc.what());
    }
    Admin::instance().recordForkitPid(ForKitProcId);

    // The old forkit's end and the new one's start happen outside the pool's lock: they close
    // sockets and write to the forkit.
    KitRequest request;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        const int balance = static_cast<int>(NumPreSpawnedChildren) - OutstandingForks;
        if (balance > 0)
            request = planRebalance(balance);
    }
    request.send();

    return ForKitProcId != -1;
}

bool ZORVWSD::checkAndRestoreForKit()
{
    if (ForKitProcId == -1 && !SigUtil::getShutdownRequestFlag() && !SigUtil::getTerminationFlag())
    {
        if (!createForKit())
        {
            std::cerr << "Failed to spawn sorvaneforkit." << std::endl;
            LOG_FTL("Failed to spawn sorvaneforkit.");
            SigUtil::requestShutdown();
        }
    }

    // Without a forkit there is no pid to ask for; any other child is not ours to reap.
    const int forKitPid = ForKitProcId;
    if (forKitPid <= 0)
        return true;

    int status = 0;
    const pid_t pid = ::waitpid(forKitPid, &status, WUNTRACED | WCONTINUED | WNOHANG);
    if (pid == 0)
        return false;

    if (pid < 0)
    {
        const int err = errno;
        LOG_SYS_ERRNO(err, "Forkit waitpid failed.");
        if (err == ECHILD)
        {
            ForKitProcId = -1;
            relaunchOrShutdown("Failed to spawn forkit instance. Shutting down.");
        }
        return true;
    }

    if (pid != forKitPid)
    {
        LOG_ERR("An unknown child process [" << pid << "] died.");
        return false;
    }

    if (WIFEXITED(status))
    {
        LOG_INF("Forkit process [" << pid << "] exited with code: " << WEXITSTATUS(status) << '.');
    }
    else if (WIFSIGNALED(status))
    {
        // The shutdown ends the forkit with SIGKILL itself.
        const bool stopping = SigUtil::getShutdownRequestFlag() || SigUtil::getTerminationFlag();
        const std::string how = std::string(WCOREDUMP(status) ? "core-dumped" : "died") + " with "
                                + SigUtil::signalName(WTERMSIG(status));
        if (stopping && !WCOREDUMP(status))
            LOG_INF("Forkit process [" << pid << "] " << how << " as the server stops.");
        else
            LOG_ERR("Forkit process [" << pid << "] " << how);
    }
    else
    {
        if (WIFSTOPPED(status))
            LOG_INF("Forkit process [" << pid << "] stopped with "
                                       << SigUtil::signalName(WSTOPSIG(status)));
        else if (WIFCONTINUED(status))
            LOG_INF("Forkit process [" << pid << "] resumed with SIGCONT.");
        else
            LOG_WRN("Unknown status returned by waitpid: " << std::hex << status << std::dec << '.');
        return true;
    }

    // Reaped: the pid is no longer ours to wait for (the next pass would get ECHILD).
    ForKitProcId = -1;
    relaunchOrShutdown("Failed to spawn forkit instance. Shutting down.");
    return true;
}
