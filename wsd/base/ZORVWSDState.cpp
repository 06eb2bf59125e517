// The server's shared state: set during start-up, read by every subsystem.
#include "ZORVWSD.hpp"

#include <Poco/Path.h>

#include <mutex>

#include "Clipboard.hpp"

int ClientPortNumber = 9980;
Socket::Type ClientPortProto = Socket::Type::All;
StartupSettings::ListenAddress ClientListenAddr = StartupSettings::ListenAddress::Public;

std::string ZORVWSD::ConfigFile = "/etc/sorvane/sorvane.xml";
std::string ZORVWSD::ConfigDir = "/etc/sorvane/conf.d";
std::string ZORVWSD::CvTemplate = "/opt/sorvanesys";
bool ZORVWSD::CheckZorvUser = true;
bool ZORVWSD::CleanupOnly = false;

std::chrono::system_clock::time_point ZORVWSD::StartTime;
std::atomic<int> ZORVWSD::NumConnections{ 0 };
std::atomic<std::uint64_t> ZORVWSD::NextConnectionId{ 1 };
unsigned int ZORVWSD::MaxConnections = 0;
unsigned int ZORVWSD::MaxDocuments = 0;

std::string ZORVWSD::UserInterface = "classic";
std::uint64_t ZORVWSD::PdfViewerDPI = 96;
std::string ZORVWSD::LogLevel = "trace";
std::string ZORVWSD::ServerName;
bool ZORVWSD::AnonymizeUserData = false;
std::string ZORVWSD::ServiceRoot;
bool ZORVWSD::IsProxyPrefixEnabled = false;
RuntimeConstant<bool> ZORVWSD::SSLEnabled;
RuntimeConstant<bool> ZORVWSD::SSLTermination;
std::string ZORVWSD::SSLPrivateKeyPassword;
std::string ZORVWSD::SysTemplate;
std::string ZORVWSD::ChildRoot;
std::string ZORVWSD::FileServerRoot;
std::string ZORVWSD::WelcomeFilesRoot;
unsigned int ZORVWSD::NumPreSpawnedChildren = 0;
bool ZORVWSD::NoSeccomp = false;
bool ZORVWSD::NoCapsForKit = false;
bool ZORVWSD::AdminEnabled = true;
StartupSettings::TraceSettings ZORVWSD::TraceSettings;
PerDocumentLimits ZORVWSD::DefaultLimits;
ConfigLayers::PluginConfigSet ZORVWSD::PluginConfigurations;
std::string ZORVWSD::OverrideWatermark;
std::unique_ptr<ClipboardCache> ZORVWSD::SavedClipboards;

std::string ZORVWSD::getPathFromConfig(const Poco::Util::LayeredConfiguration& config,
                                       const std::string& key)
{
    return ConfigLayers::getPath(config, key,
                                 []
                                 {
                                     return Poco::Path(Application::instance().commandPath())
                                         .parent()
                                         .toString();
                                 });
}

namespace
{
std::mutex CVKitVersionMutex;
/// Guarded by CVKitVersionMutex.
std::string CVKitVersion;
} // namespace

std::string ZORVWSD::getCVKitVersion()
{
    std::lock_guard<std::mutex> lock(CVKitVersionMutex);
    return CVKitVersion;
}

void ZORVWSD::setCVKitVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(CVKitVersionMutex);
    CVKitVersion = version;
}
