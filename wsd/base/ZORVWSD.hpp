// The server application: command line, configuration and the settings every subsystem reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include "ConfigLayers.hpp"
#include "RuntimeConstant.hpp"
#include "Socket.hpp"
#include "StartupSettings.hpp"

/// The client port; the option "port" sets it, so does "client_port_number".
extern int ClientPortNumber;
/// Address family of the client listening socket.
extern Socket::Type ClientPortProto;
/// Whether the client socket listens on every address or on loopback only.
extern StartupSettings::ListenAddress ClientListenAddr;

class ClipboardCache;
class ZORVWSDServer;
class TraceFileWriter;
class DocumentBroker;
class ForKitProcess;

// Thread: the main thread; the static state is set at start-up before the polls run, and what
// changes later is atomic (ForKitProcId, NumConnections, ...), the prisoner poll's (ForKitProc) or
// behind its own accessors (the kit version).
class ZORVWSD final : public Poco::Util::ServerApplication
{
public:
    ZORVWSD();
    ~ZORVWSD() override;

    // Set from the command line.
    static std::string ConfigFile;
    static std::string ConfigDir;
    static std::string CvTemplate;
    static bool CheckZorvUser;
    static bool CleanupOnly;

    // Process state.
    static std::chrono::system_clock::time_point StartTime;
    static std::atomic<int> NumConnections;
    static std::atomic<std::uint64_t> NextConnectionId;
    static unsigned int MaxConnections;
    static unsigned int MaxDocuments;

    // Read from the configuration once at start-up, read without locks afterwards.
    static std::string UserInterface;
    static std::uint64_t PdfViewerDPI;
    static std::string LogLevel;
    static std::string ServerName;
    static bool AnonymizeUserData;
    static std::string ServiceRoot;
    static bool IsProxyPrefixEnabled;
    static RuntimeConstant<bool> SSLEnabled;
    static RuntimeConstant<bool> SSLTermination;
    static std::string SSLPrivateKeyPassword;
    static std::string SysTemplate;
    static std::string ChildRoot;
    static std::string FileServerRoot;
    static std::string WelcomeFilesRoot;
    static unsigned int NumPreSpawnedChildren;
    static bool NoSeccomp;
    static bool NoCapsForKit;
    static bool AdminEnabled;
    static StartupSettings::TraceSettings TraceSettings;
    static PerDocumentLimits DefaultLimits;

    /// The XML files of the configuration directory, each on its own.
    static ConfigLayers::PluginConfigSet PluginConfigurations;

    static std::string OverrideWatermark;

    /// Clipboards of closed documents; made during start-up, never replaced afterwards.
    static std::unique_ptr<ClipboardCache> SavedClipboards;

    // The command trace file: present only when tracing is enabled.
    static std::unique_ptr<TraceFileWriter> TraceDumper;
    /// The raw trace-event recorder; nothing switches it on.
    static bool EnableTraceEventLogging;
    static FILE* TraceEventFile;

    /// The client port's server object: the listening socket and the accept poll.
    static ZORVWSDServer& getServer();

    // Trace entry points of sessions and brokers; no-ops while tracing is off.
    static void dumpIncomingTrace(const std::string& pId, const std::string& sessionId,
                                  const std::string& data);
    static void dumpOutgoingTrace(const std::string& pId, const std::string& sessionId,
                                  const std::string& data);
    static void dumpEventTrace(const std::string& pId, const std::string& sessionId,
                               const std::string& data);
    /// Failures are logged and leave the session untraced for that record.
    static void dumpNewSessionTrace(const std::string& pId, const std::string& sessionId,
                                    const std::string& uri, const std::string& path);
    static void dumpEndSessionTrace(const std::string& pId, const std::string& sessionId,
                                    const std::string& uri);
    static void writeTraceEventRecording(const char* data, std::size_t nbytes);
    static void writeTraceEventRecording(const std::string& recording);
    // The forkit, the kits and the open documents; defined beside the code that keeps them.
    /// -1 while there is no forkit.
    static std::atomic<int> ForKitProcId;
    static std::shared_ptr<ForKitProcess> ForKitProc;
    /// The engine version a kit reported, as JSON; any thread (the prisoner poll writes it).
    static std::string getCVKitVersion();
    static void setCVKitVersion(const std::string& version);
    static std::unordered_set<std::string> EditFileExtensions;
    static std::unordered_set<std::string> ViewWithCommentsFileExtensions;

    static bool createForKit();
    /// True when the forkit changed state or could not be checked.
    static bool checkAndRestoreForKit();
    /// Any thread; queued until a forkit is connected.
    static void sendMessageToForKit(const std::string& message);
    /// The forkit's command line after the program.
    static std::vector<std::string> getForKitArguments();
    /// Spare kits first, then the kits of the brokers.
    static std::vector<int> getKitPids();
    /// Wakes the prisoner poll for its housekeeping pass.
    static void doHousekeeping();
    static void closeDocument(const std::string& docKey, const std::string& message);
    static void autoSave(const std::string& docKey);
    static std::vector<std::shared_ptr<DocumentBroker>> getBrokersTestOnly();
    static bool IsViewFileExtension(const std::string& extension);
    static bool IsViewWithCommentsFileExtension(const std::string& extension);
    static void checkDiskSpaceAndWarnClients(bool cacheLastCheck);
    static void checkSessionLimitsAndWarnClients();

    template <typename T>
    static T getConfigValue(const Poco::Util::LayeredConfiguration& config, const std::string& key,
                            const T& def)
    {
        return ConfigLayers::getValue<T>(config, key, def);
    }
    static std::string getConfigValue(const Poco::Util::LayeredConfiguration& config,
                                      const std::string& key, const char* def)
    {
        return ConfigLayers::getValue<std::string>(config, key, def);
    }
    template <typename T> static T getConfigValue(const std::string& key, const T& def)
    {
        return getConfigValue<T>(Application::instance().config(), key, def);
    }
    static std::string getConfigValue(const std::string& key, const char* def)
    {
        return getConfigValue<std::string>(key, def);
    }

    /// The port in effect.
    static int getClientPortNumber() { return ClientPortNumber; }

    /// Makes the server TLS context from the settings; does nothing while TLS is off.
    static void initializeSSL();
    static void initializeSSL(const Poco::Util::LayeredConfiguration& config);

    static std::string getPathFromConfig(const Poco::Util::LayeredConfiguration& config,
                                         const std::string& key);
    static std::string getPathFromConfig(const std::string& key)
    {
        return getPathFromConfig(Application::instance().config(), key);
    }

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

private:
    /// Brings the server up, runs the main loop and shuts down; returns the exit code.
    int innerMain();
    /// Releases the process-wide caches and TLS; on every way out of innerMain.
    static void cleanup();

    // Steps of innerMain.
    /// From the first kit to the end of the main loop.
    static void runServer();
    static void logVersion();
    static void prepareFileServerRoot();
    /// False when the process was told to stop while waiting.
    static bool waitForFirstKit();
    static void runMainLoop();
    /// Waits a bounded time for the brokers to end after the shutdown request.
    static void waitForDocuments();
    static void shutdownServer();
    static void stopAdminAndModules();

    void displayHelp();
    void initializeSettings(Poco::Util::Application& self);
    void buildConfiguration();
    void initializeLogging();
    void readAnonymization();
    void readNetworkAndTls();
    void readJailAndChildSettings();
    void readLimits();

    std::map<std::string, std::string> overrideSettings;
};
