// The server's start-up: its command-line options and the settings it reads from the configuration.
#include "ZORVWSD.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

#include <Poco/Path.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/OptionException.h>

#include "Admin.hpp"
#include "BufferedRequests.hpp"
#include "ChildProcess.hpp"
#include "ClientRequestDispatcher.hpp"
#include "Clipboard.hpp"
#include "CommandLine.hpp"
#include "FileServer.hpp"
#include "FileUtil.hpp"
#include "JailExtensions.hpp"
#include "JailUtil.hpp"
#include "Log.hpp"
#include "ProcUtil.hpp"
#include "StartupSettings.hpp"
#include "Storage.hpp"
#include "TraceFile.hpp"
#include "Unit.hpp"
#include "WebSocketHandler.hpp"

namespace
{
constexpr unsigned int ConnectionAndDocumentLimit = 10240;

void setEnv(const char* name, const std::string& value, bool replace = true)
{
    ::setenv(name, value.c_str(), replace ? 1 : 0);
}
} // namespace

ZORVWSD::ZORVWSD() = default;

ZORVWSD::~ZORVWSD() = default;

void ZORVWSD::defineOptions(Poco::Util::OptionSet& options)
{
    ServerApplication::defineOptions(options);
    CommandLine::defineOptions(options);
}

void ZORVWSD::handleOption(const std::string& name, const std::string& value)
{
    ServerApplication::handleOption(name, value);

    switch (CommandLine::handleOption(name, value, overrideSettings))
    {
        case CommandLine::Action::DisplayHelp:
            displayHelp();
            std::exit(EXIT_OK);
        case CommandLine::Action::DisplayVersionHash:
            std::cout << CommandLine::getVersionHash() << std::endl;
            std::exit(EXIT_OK);
        case CommandLine::Action::Continue:
            break;
    }
}

void ZORVWSD::displayHelp()
{
    Poco::Util::HelpFormatter helpFormatter(options());
    helpFormatter.setCommand(commandName());
    helpFormatter.setUsage("OPTIONS");
    helpFormatter.setHeader("Calvera Online WebSocket server.");
    helpFormatter.format(std::cout);
}

void ZORVWSD::initialize(Poco::Util::Application& self)
{
    // The framework would turn a start-up failure into a configuration error; it is a
    // software error of the server, as for every other failure that ends start-up.
    try
    {
        initializeSettings(self);
    }
    catch (const Poco::Exception& exc)
    {
        std::cerr << exc.displayText() << std::endl;
        std::exit(EXIT_SOFTWARE);
    }
    catch (const std::exception& exc)
    {
        std::cerr << exc.what() << std::endl;
        std::exit(EXIT_SOFTWARE);
    }
}

void ZORVWSD::initializeSettings(Poco::Util::Application& self)
{
    if (::geteuid() == 0 && CheckZorvUser)
        throw std::runtime_error("Do not run as root. Please run as zorv user.");

    Util::setApplicationPath(Poco::Path(commandPath()).parent().toString());
    // No option names a hook library, so this is always the default hook object.
    UnitBase::init(UnitBase::UnitType::Wsd, std::string());

    StartTime = std::chrono::system_clock::now();

    buildConfiguration();
    const Poco::Util::LayeredConfiguration& conf = config();

    UserInterface = StartupSettings::toUserInterfaceMode(
        getConfigValue(conf, "user_interface.mode", "classic"));
    PdfViewerDPI = getConfigValue<unsigned int>(conf, "user_interface.pdf_viewer_resolution_dpi", 96);

    initializeLogging();

    ServerName = conf.getString("server_name");
    LOG_INF("Initializing sorvane server [" << ServerName << "].");
    ClientPortNumber = conf.has("client_port_number")
                           ? static_cast<int>(conf.getUInt("client_port_number"))
                           : 9980;
    LOG_INF("Initializing sorvane client port : " << ClientPortNumber);

    readAnonymization();
    readNetworkAndTls();

    setEnv("CVK_ALLOWLIST_LANGUAGES", conf.getString("allowed_languages"));

    readJailAndChildSettings();
    readLimits();

    TraceSettings = StartupSettings::readTraceSettings(conf);
    if (TraceSettings.enabled)
    {
        // A trace file that cannot be made throws: asked-for tracing is never lost silently.
        TraceDumper = std::make_unique<TraceFileWriter>(
            TraceSettings.path, TraceSettings.recordOutgoing, TraceSettings.compress,
            TraceSettings.takeSnapshot, TraceSettings.filters);
    }

    const StartupSettings::ClipboardCacheLimits clipboards
        = StartupSettings::readClipboardCacheLimits(conf);
    SavedClipboards = std::make_unique<ClipboardCache>(
        clipboards.expiry,
        static_cast<std::size_t>(std::min<uint64_t>(clipboards.maxBytes, SIZE_MAX)));
    LOG_INF("Saved clipboards are kept " << clipboards.expiry.count() << " s, at most "
                                         << clipboards.maxBytes << " bytes.");

    FileServerRequestHandler::initialize();
    StorageBase::initialize();

    ServerApplication::initialize(self);

    DefaultLimits = StartupSettings::readPerDocumentLimits(conf);
    Admin::instance().setDefaultLimits(DefaultLimits, false);
}

void ZORVWSD::buildConfiguration()
{
    Poco::Util::LayeredConfiguration& conf = config();
    ConfigLayers::addDefaults(conf);
    if (loadConfiguration(PRIO_DEFAULT) == 0)
        ConfigLayers::addConfigFile(conf, ConfigFile);
    ConfigLayers::loadPluginConfigurations(ConfigDir, PluginConfigurations);
    ConfigLayers::addOverrides(conf, overrideSettings);
    if (UnitWSD* hooks = UnitWSD::get())
        hooks->configure(conf);
}

void ZORVWSD::initializeLogging()
{
    const Poco::Util::LayeredConfiguration& conf = config();

    LogLevel = getConfigValue(conf, "logging.level", "trace");
    setEnv("ZORV_LOGLEVEL", LogLevel);
    setEnv("SAL_LOG", getConfigValue(conf, "logging.cvkit_sal_log", "-INFO-WARN"), false);

    const bool withColor = getConfigValue(conf, "logging.color", true) && ::isatty(STDERR_FILENO);
    if (withColor)
        setEnv("ZORV_LOGCOLOR", "1");

    const bool logToFile = getConfigValue(conf, "logging.file[@enable]", false);
    const std::map<std::string, std::string> logProperties
        = StartupSettings::readFileLogProperties(conf);
    if (logToFile)
    {
        setEnv("ZORV_LOGFILE", "1");
        const auto it = logProperties.find("path");
        if (it != logProperties.end())
            setEnv("ZORV_LOGFILENAME", it->second);
    }

    // Everything is logged until start-up is complete; the configured level follows later.
    Log::initialize("wsd", "trace", withColor, logToFile, logProperties);
    if (LogLevel != "trace")
        LOG_INF("Setting log-level to [trace] and delaying setting to configured ["
                << LogLevel << "] until after WSD initialization.");
}

void ZORVWSD::readAnonymization()
{
    const Poco::Util::LayeredConfiguration& conf = config();

    LOG_INF("Anonymization of user-data is configurable.");
    AnonymizeUserData = StartupSettings::readAnonymizeUserData(conf);
    if (AnonymizeUserData && LogLevel == "trace")
    {
        if (getConfigValue(conf, "logging.anonymize.allow_logging_user_data", false))
        {
            LOG_WRN("Enabling trace logging while anonymization is enabled due to "
                    "logging.anonymize.allow_logging_user_data setting. This will leak user-data!");
            AnonymizeUserData = false;
        }
        else
        {
            static const char* const text
                = "Anonymization and trace-level logging are incompatible. Please reduce logging "
                  "level to debug or lower in sorvane.xml to prevent leaking sensitive user data.";
            LOG_FTL(text);
            std::cerr << '\n' << text << std::endl;
            Log::shutdown();
            std::_Exit(EXIT_SOFTWARE);
        }
    }
    LOG_INF("Anonymization of user-data is " << (AnonymizeUserData ? "enabled." : "disabled."));

    const std::uint64_t salt = StartupSettings::readAnonymizationSalt(conf);
    if (AnonymizeUserData)
        setEnv("ZORV_ANONYMIZATION_SALT", std::to_string(salt));
    FileUtil::setUrlAnonymization(AnonymizeUserData, salt);
}

void ZORVWSD::readNetworkAndTls()
{
    const Poco::Util::LayeredConfiguration& conf = config();

    ClientPortProto = StartupSettings::parseProtocol(getConfigValue(conf, "net.proto", ""));
    ClientListenAddr = StartupSettings::parseListenAddress(getConfigValue(conf, "net.listen", ""));
    ServiceRoot = StartupSettings::normalizeServiceRoot(getPathFromConfig(conf, "net.service_root"));
    IsProxyPrefixEnabled = getConfigValue(conf, "net.proxy_prefix", false);

    StartupSettings::applyStringEncryptionSettings(conf);

    SSLEnabled.set(getConfigValue(conf, "ssl.enable", true));
    if (SSLEnabled.get())
    {
        LOG_INF("SSL support: SSL is enabled.");
        SSLPrivateKeyPassword = StartupSettings::readSslPrivateKeyPassword(conf);
    }
    else
        LOG_WRN("SSL support: SSL is disabled.");
    SSLTermination.set(getConfigValue(conf, "ssl.termination", true));
}

void ZORVWSD::readJailAndChildSettings()
{
    const Poco::Util::LayeredConfiguration& conf = config();

    SysTemplate = getPathFromConfig(conf, "sys_template_path");
    if (SysTemplate.empty())
    {
        LOG_FTL("Missing sys_template_path config entry.");
        throw Poco::Util::MissingOptionException("systemplate");
    }

    ChildRoot = getPathFromConfig(conf, "child_root_path");
    if (ChildRoot.empty())
    {
        LOG_FTL("Missing child_root_path config entry.");
        throw Poco::Util::MissingOptionException("childroot");
    }

    if (CleanupOnly)
    {
        JailUtil::cleanupJails(ChildRoot);
        std::exit(EXIT_OK);
    }

    if (ChildRoot.back() != '/')
        ChildRoot += '/';
    LOG_INF("Creating childroot: " << ChildRoot);
    JailUtil::setupJails(getConfigValue(conf, "mount_jail_tree", true), ChildRoot, SysTemplate);

    LOG_DBG("FileServerRoot before config: " << FileServerRoot);
    FileServerRoot = getPathFromConfig(conf, "file_server_root_path");
    LOG_DBG("FileServerRoot after config: " << FileServerRoot);

    JailExtensions::install(CvTemplate, FileServerRoot, ChildRoot);

    WelcomeFilesRoot = getPathFromConfig(conf, "welcome.path");
    if (!getConfigValue(conf, "welcome.enable", true))
        WelcomeFilesRoot.clear();

    NumPreSpawnedChildren
        = StartupSettings::toPreSpawnCount(getConfigValue(conf, "num_prespawn_children", 1));
    LOG_INF("NumPreSpawnedChildren set to " << NumPreSpawnedChildren << '.');

    FileUtil::registerFileSystemForDiskSpaceChecks(ChildRoot);

    const int maxConcurrency = getConfigValue(conf, "per_document.max_concurrency", 4);
    if (maxConcurrency > 0)
        setEnv("MAX_CONCURRENCY", std::to_string(maxConcurrency));
    LOG_INF("MAX_CONCURRENCY set to " << maxConcurrency << '.');

    if (!getConfigValue(conf, "per_document.redlining_as_comments", false))
    {
        setEnv("DISABLE_REDLINE", "1");
        LOG_INF("DISABLE_REDLINE set");
    }
    setEnv("SAL_DISABLE_OPENCL", "true");
}

void ZORVWSD::readLimits()
{
    const Poco::Util::LayeredConfiguration& conf = config();

    MaxConnections = ConnectionAndDocumentLimit;
    MaxDocuments = ConnectionAndDocumentLimit;
    NoSeccomp = !getConfigValue(conf, "security.seccomp", true);
    NoCapsForKit = !getConfigValue(conf, "security.capabilities", true);
    AdminEnabled = getConfigValue(conf, "admin_console.enable", true);

    const StartupSettings::RequestLimits requests = StartupSettings::readRequestLimits(conf);
    ClientRequestDispatcher::MaxUploadSize = requests.maxUploadSize;
    ClientRequestDispatcher::HeadTimeout = requests.headTimeout;
    BufferedRequests::MaxBytes = requests.maxBufferedRequests;
    ChildProcess::fitLargestClientMessage(
        std::max(WebSocketHandler::MaxMessageSize, requests.maxUploadSize));
    LOG_INF("Largest upload: " << requests.maxUploadSize << " bytes; all unfinished requests: "
                               << requests.maxBufferedRequests << " bytes.");

    struct rlimit rlim;
    if (::getrlimit(RLIMIT_NOFILE, &rlim) == 0)
    {
        LOG_INF("Maximum file descriptor supported by the system: " << rlim.rlim_cur - 1);
        LOG_INF("Maximum number of open documents supported by the system: "
                << rlim.rlim_cur / 4 - 8);
    }
    LOG_INF("Maximum concurrent open Documents limit: " << MaxDocuments);
    LOG_INF("Maximum concurrent client Connections limit: " << MaxConnections);

    NumConnections = 0;
}
