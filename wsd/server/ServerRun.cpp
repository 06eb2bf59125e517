// The server's life after start-up: bringing the threads up, the main loop and the shutdown.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Path.h>
#include <Poco/Util/OptionException.h>

#include "Admin.hpp"
#include "AdminLogin.hpp"
#include "AdminLoginCheck.hpp"
#include "AdminPage.hpp"
#include "Anonymizer.hpp"
#include "Auth.hpp"
#include "ChildProcess.hpp"
#include "ClientRequestDispatcher.hpp"
#include "CommandTrace.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "DocumentHooks.hpp"
#include "FileServer.hpp"
#include "FirstKitWait.hpp"
#include "ForKitProcess.hpp"
#include "JailUtil.hpp"
#include "KitProcesses.hpp"
#include "Log.hpp"
#include "ModuleManager.hpp"
#include "PrisonerPoll.hpp"
#include "ProcUtil.hpp"
#include "QuilixHttpHelper.hpp"
#include "ServerLocale.hpp"
#include "Storage.hpp"
#include "SigUtil.hpp"
#include "Socket.hpp"
#include "SocketPoll.hpp"
#include "SpareKitPool.hpp"
#include "SslContext.hpp"
#include "TraceFile.hpp"
#include "Unit.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"
#include "ZORVWSDServer.hpp"

namespace
{
/// Empties the registry; the brokers end after its lock, since a broker's end joins its thread,
/// which may want the registry.
void releaseDocBrokers()
{
    std::map<std::string, std::shared_ptr<DocumentBroker>> brokers;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        brokers.swap(DocBrokers);
    }
}

/// How many times, and how long each, shutdown waits for the documents to close.
constexpr int DocumentWaitRounds = 60;
constexpr std::chrono::milliseconds DocumentWaitInterval{ 500 };
// A document still waiting for its busy kit's save is waited for, and its upload with it.
static_assert(DocumentBroker::EndingSaveWait < DocumentWaitRounds * DocumentWaitInterval,
              "the documents' wait for a save fits in the server's wait for the documents");
/// How long a kit has to end after SIGTERM, and again after SIGKILL, before its jail goes.
constexpr std::chrono::milliseconds KitStopGrace{ 2000 };
/// The spawn time-out once the server is ready.
constexpr int ReadyChildSpawnTimeoutMs = 5000;
/// The first kit's time-out is the spawn time-out times this (more without capabilities).
constexpr int FirstKitTimeoutFactor = 50;
constexpr int FirstKitTimeoutFactorNoCaps = 150;

/// Set once innerMain has started the threads that the shutdown must stop.
bool ThreadsStarted = false;
} // namespace

ZORVWSDServer& ZORVWSD::getServer()
{
    static ZORVWSDServer server;
    return server;
}

int ZORVWSD::main(const std::vector<std::string>& /*args*/)
{
    int result = EXIT_SOFTWARE;
    try
    {
        result = innerMain();
    }
    catch (const std::runtime_error& exc)
    {
        std::cerr << exc.what() << std::endl;
        LOG_FTL(exc.what());
        cleanup();
        throw;
    }
    catch (const Poco::Exception& exc)
    {
        // The framework would log it where no one reads; the operator must see why.
        std::cerr << exc.displayText() << std::endl;
        cleanup();
        throw;
    }
    catch (...)
    {
        cleanup();
        throw;
    }

    cleanup();
    if (UnitBase::Global)
        UnitBase::Global->returnValue(result);
    LOG_INF("Process [sorvane] finished.");
    return result;
}

void ZORVWSD::logVersion()
{
    std::string version;
    std::string hash;
    Util::getVersionInfo(version, hash);
    LOG_INF("Quilixwsd version details: " << version << " - " << hash << " - id "
                                          << Util::getProcessIdentifier() << " - on "
                                          << Util::getLinuxVersion());
}

void ZORVWSD::prepareFileServerRoot()
{
    if (FileServerRoot.empty())
        FileServerRoot = Util::getApplicationPath();
    FileServerRoot = Poco::Path(FileServerRoot).absolute().toString();
    LOG_DBG("FileServerRoot: " << FileServerRoot);
}

int ZORVWSD::innerMain()
{
    SigUtil::ignoreBrokenPipes();
    SigUtil::setUserSignals();
    SigUtil::setFatalSignals();
    SigUtil::setTerminationSignals();
    ::setenv("LD_BIND_NOW", "1", 1);
    logVersion();

    initializeSSL();

    ServerLocale::apply();

    if (CvTemplate.empty())
    {
        LOG_FTL("Missing --cv-template-path option");
        throw Poco::Util::MissingOptionException("cvtemplate");
    }

    prepareFileServerRoot();

    ClientRequestDispatcher::StaticFileContentCache["discovery.xml"]
        = ClientRequestDispatcher::getDiscoveryXML();

    getServer().findServerPort(ClientPortNumber);
    installDocumentHooks();
    CommandTrace::setIncomingWriter(&ZORVWSD::dumpIncomingTrace);
    CommandTrace::setOutgoingWriter(&ZORVWSD::dumpOutgoingTrace);
    Admin::instance().setForKitMessenger(&ZORVWSD::sendMessageToForKit);
    // Memory pressure closes and saves documents; the registry posts each to its broker's thread.
    Admin::instance().setDocumentHooks(&ZORVWSD::closeDocument, &ZORVWSD::autoSave);
    // The model's watchdog asks for saves; the registry posts each to its broker's thread.
    Admin::instance().addCallback(
        []() { Admin::instance().getModel().setAutosaveHook(&ZORVWSD::autoSave); });
    Quilix::AdminLogin::install(
        [](const Poco::Net::HTTPRequest& request, Poco::Net::HTTPResponse& response)
        { return FileServerRequestHandler::isAdminLoggedIn(request, response); });
    AdminPage::installModuleList(
        [](const Poco::Net::HTTPRequest& request)
        {
            return Quilix::ModuleManager::instance().getAdminModuleDetailsJsonString(
                Quilix::HttpHelper::getAcceptLanguage(request));
        });
    const std::string plainPassword = AdminLoginCheck::plainPasswordWarning(config());
    if (!plainPassword.empty())
        LOG_WRN(plainPassword);
    PrisonerPoll& prisonerPoll = PrisonerPoll::instance();
    prisonerPoll.startThread();
    // Its arrival wakes the poll, whose housekeeping launches the forkit.
    prisonerPoll.insertNewSocket(getServer().findPrisonerServerPort());

    try
    {
        runServer();
    }
    catch (...)
    {
        // The forkit and whatever it forked must not outlive the server.
        SigUtil::requestShutdown();
        shutdownServer();
        throw;
    }

    shutdownServer();
    return EXIT_OK;
}

void ZORVWSD::runServer()
{
    if (waitForFirstKit())
    {
        if (LogLevel != "trace")
        {
            LOG_INF("WSD initialization complete: setting log-level to [" << LogLevel
                                                                          << "] as configured.");
            Log::logger().setLevel(LogLevel);
        }

        Util::mapAnonymized("contents", "contents");

        getServer().startAccepting();
        ThreadsStarted = true;
        Admin::instance().start();
        Quilix::ModuleManager::instance().startThread();

        // One write under the console lock: the other threads log to the same stream already,
        // and a supervisor waits for this line whole.
        Log::writeConsole("Ready to accept connections on port " + std::to_string(ClientPortNumber)
                          + ".\n\n");
        ChildSpawnTimeoutMs = ReadyChildSpawnTimeoutMs;

        runMainLoop();
    }
}

bool ZORVWSD::waitForFirstKit()
{
    // The prisoner poll is woken now and then, so that its housekeeping relaunches a
    // forkit that died while start-up waits.
    const auto haveKit = [] { return !NewChildren.empty(); };
    const auto housekeeping = [] { PrisonerPoll::instance().wakeup(); };

    std::unique_lock<std::mutex> lock(NewChildrenMutex);
    FirstKitWait::Result result;
    if (std::getenv("SLEEPFORDEBUGGER") || std::getenv("SLEEPKITFORDEBUGGER"))
    {
        LOG_DBG("Waiting for new child without timeout.");
        result = FirstKitWait::wait(lock, NewChildrenCV, haveKit, std::chrono::milliseconds(0),
                                    housekeeping);
    }
    else
    {
        const std::chrono::milliseconds timeout(
            static_cast<long long>(ChildSpawnTimeoutMs)
            * (NoCapsForKit ? FirstKitTimeoutFactorNoCaps : FirstKitTimeoutFactor));
        LOG_TRC("Waiting for a new child for a max of " << timeout.count() << " ms.");
        result = FirstKitWait::wait(lock, NewChildrenCV, haveKit, timeout, housekeeping);
    }
    const std::size_t children = NewChildren.size();
    lock.unlock();

    if (result == FirstKitWait::Result::TimedOut)
    {
        static const char* const failure = "Failed to fork child processes.";
        LOG_FTL(failure);
        Log::writeConsole(std::string("FATAL: ") + failure + '\n');
        throw std::runtime_error(failure);
    }
    if (result == FirstKitWait::Result::Stopped)
    {
        LOG_INF("Stopping before the first kit arrived.");
        return false;
    }
    LOG_TRC("Have " << children << " new children.");
    return true;
}

void ZORVWSD::runMainLoop()
{
    SocketPoll mainWait("main");
    UnitWSD* const hooks = UnitWSD::get();
    const auto started = std::chrono::steady_clock::now();

    while (!SigUtil::getTerminationFlag() && !SigUtil::getShutdownRequestFlag())
    {
        if (hooks)
            hooks->invokeTest();

        // Four default turns, 20 s; a shutdown request wakes it at once.
        mainWait.poll(4 * static_cast<int64_t>(SocketPoll::DefaultPollTimeoutMicroS));

        PrisonerPoll::instance().wakeup();

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        if (hooks && elapsed.count() > hooks->getTimeoutMilliSeconds())
            hooks->timeout();
    }
}

void ZORVWSD::shutdownServer()
{
    LOG_INF("Stopping server socket listening. ShutdownRequestFlag: "
            << SigUtil::getShutdownRequestFlag()
            << ", TerminationFlag: " << SigUtil::getTerminationFlag());

    getServer().stop();

    LOG_INF("Exiting. Cleaning up lingering documents.");
    if (!SigUtil::getShutdownRequestFlag())
    {
        LOG_WRN("Exiting WSD without ShutdownRequestFlag. Setting it now.");
        SigUtil::requestShutdown();
    }

    waitForDocuments();

    Socket::InhibitThreadChecks = true;
    SocketPoll::InhibitThreadChecks = true;
    ThreadChecker::InhibitThreadChecks = true;

    // A broker thread may take DocBrokersMutex itself: join without holding it.
    std::vector<std::pair<std::string, std::shared_ptr<DocumentBroker>>> brokers;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        brokers.assign(DocBrokers.begin(), DocBrokers.end());
    }
    for (const auto& entry : brokers)
    {
        if (entry.second->isAlive())
        {
            LOG_DBG("Joining docBroker [" << entry.first << "].");
            entry.second->joinThread();
        }
    }
    brokers.clear();
    cleanupDocBrokers();
    releaseDocBrokers();

    stopAdminAndModules();

    const int forKitPid = ForKitProcId;
    LOG_INF("Requesting forkit process " << forKitPid << " to terminate.");
    // Its children must be known before it goes: they are then given to another parent.
    KitProcesses::addChildrenOf(forKitPid);
    if (forKitPid > 0)
        SigUtil::killChild(forKitPid, SIGKILL);
    PrisonerPoll::instance().joinThread();

    LOG_INF("Requesting child processes to terminate.");
    // Ended after the pool's lock: each takes its socket with it.
    std::vector<std::shared_ptr<ChildProcess>> children;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        children.swap(NewChildren);
    }
    for (const std::shared_ptr<ChildProcess>& child : children)
        child->terminate();
    children.clear();

    LOG_INF("Waiting for forkit process to exit");
    if (forKitPid > 0)
    {
        int status = 0;
        for (;;)
        {
            const pid_t rc = ::waitpid(forKitPid, &status, WUNTRACED);
            // It was held still for the count of its kits: only its end is waited for.
            if ((rc < 0 && errno == EINTR) || (rc == forKitPid && WIFSTOPPED(status)))
                continue;
            break;
        }
    }
    ForKitProcId = -1;
    ForKitProc.reset();

    // Kits are the forkit's children, out of our reach for waitpid: a jail goes only once its
    // kit is gone, so that nothing changes it while it is removed.
    JailUtil::cleanupJails(ChildRoot, KitProcesses::stopAll(KitStopGrace));
}

void ZORVWSD::waitForDocuments()
{
    for (int round = 0; round < DocumentWaitRounds; ++round)
    {
        {
            std::lock_guard<std::mutex> lock(DocBrokersMutex);
            if (DocBrokers.empty())
                return;
            LOG_DBG("Waiting for " << DocBrokers.size() << " documents to stop.");
        }
        cleanupDocBrokers();
        // sleep_for resumes after a signal interrupts it.
        std::this_thread::sleep_for(DocumentWaitInterval);
    }
}

void ZORVWSD::stopAdminAndModules()
{
    // Both end before the process does, so that no static poll is destroyed under its
    // running thread; stopping twice does nothing.
    if (ThreadsStarted)
    {
        Quilix::ModuleManager::instance().joinThread();
        Admin::instance().stop();
    }
}

void ZORVWSD::cleanup()
{
    stopAdminAndModules();

    FileServerRequestHandler::FileHash.clear();
    JWTAuth::cleanup();

    // Every session and broker is gone: finish the trace file now rather than in the static
    // destructors, which an early exit would skip.
    TraceDumper.reset();

    // The server's TLS is its own context over the library; storage requests use Poco's.
    if (SSLEnabled.isInitialized() && SSLEnabled.get())
        SslContext::uninitialize();
    StorageBase::cleanup();

    Socket::InhibitThreadChecks = true;
    SocketPoll::InhibitThreadChecks = true;
    ThreadChecker::InhibitThreadChecks = true;

    releaseDocBrokers();
}

