#include "StateDump.hpp"

#include <iostream>
#include <sstream>

#include "Admin.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "PrisonerPoll.hpp"
#include "SpareKitPool.hpp"
#include "Delay.hpp"
#include "Log.hpp"
#include "SigUtil.hpp"
#include "Socket.hpp"
#include "SocketPoll.hpp"
#include "ZORVWSDServer.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
const char* yesNo(bool value) { return value ? "yes" : "no"; }

/// Switches the thread-ownership checks off while the report reads other threads' state.
// Thread: the dumping thread; the flags it sets are atomic.
class InhibitThreadChecks
{
public:
    InhibitThreadChecks()
    {
        Socket::InhibitThreadChecks = true;
        SocketPoll::InhibitThreadChecks = true;
        ThreadChecker::InhibitThreadChecks = true;
    }
    ~InhibitThreadChecks()
    {
        Socket::InhibitThreadChecks = false;
        SocketPoll::InhibitThreadChecks = false;
        ThreadChecker::InhibitThreadChecks = false;
    }
};

StateDump::Counts gatherCounts()
{
    StateDump::Counts counts;
    counts.masterLocation = MasterLocation;
    // Read without the locks, as the counts are only a diagnostic.
    counts.newChildren = NewChildren.size();
    counts.outstandingForks = OutstandingForks;
    counts.childSpawnTimeoutMs = ChildSpawnTimeoutMs;
    counts.docBrokers = DocBrokers.size();
    // TODO(merge): use ConvertToBroker::getInstanceCount()
    counts.convertToBrokers = 0;
    return counts;
}
} // namespace

void dump_state()
{
    std::ostringstream oss;
    ZORVWSD::getServer().dumpState(oss);
    const std::string report = oss.str();
    std::cerr << report << '\n';
    LOG_TRC(report);
}

void ZORVWSDServer::dumpState(std::ostream& os)
{
    const InhibitThreadChecks inhibit;
    const StateDump::Counts counts = gatherCounts();

    StateDump::writeHeader(os, counts);

    os << "\nServer poll:\n";
    _acceptPoll.dumpState(os);
    os << "Web Server poll:\n";
    WebServerPoll.dumpState(os);
    os << "Prisoner poll:\n";
    PrisonerPoll::instance().dumpState(os);
    os << "Admin poll:\n";
    Admin::instance().dumpState(os);
    Delay::dumpState(os);

    // Copied under the registry's lock, dumped after it: a broker's dump is its own code.
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        for (const auto& entry : DocBrokers)
            brokers.push_back(entry.second);
    }
    os << "Document Broker polls [ " << brokers.size() << " ]:\n";
    for (const std::shared_ptr<DocumentBroker>& docBroker : brokers)
        docBroker->dumpState(os);
    os << "Converter count: " << counts.convertToBrokers << '\n';
}

namespace StateDump
{
void writeHeader(std::ostream& os, const Counts& counts)
{
    std::string version;
    std::string hash;
    Util::getVersionInfo(version, hash);

    os << "ZORVWSDServer: " << version << " - " << hash
       << "\n  Kit version: " << ZORVWSD::getCVKitVersion()
       << "\n  Ports: server " << ClientPortNumber << " prisoner " << counts.masterLocation
       << "\n  SSL: " << (ZORVWSD::SSLEnabled.get() ? "https" : "http")
       << "\n  SSL-Termination: " << yesNo(ZORVWSD::SSLTermination.get())
       << "\n  Security " << (ZORVWSD::NoCapsForKit ? "no" : "") << " chroot, "
       << (ZORVWSD::NoSeccomp ? "no" : "") << " api lockdown"
       << "\n  Admin: " << (ZORVWSD::AdminEnabled ? "enabled" : "disabled")
       << "\n  TerminationFlag: " << SigUtil::getTerminationFlag()
       << "\n  isShuttingDown: " << SigUtil::getShutdownRequestFlag()
       << "\n  NewChildren: " << counts.newChildren
       << "\n  OutstandingForks: " << counts.outstandingForks
       << "\n  NumPreSpawnedChildren: " << ZORVWSD::NumPreSpawnedChildren
       << "\n  ChildSpawnTimeoutMs: " << counts.childSpawnTimeoutMs
       << "\n  Document Brokers: " << counts.docBrokers
       << "\n  of which ConvertTo: " << counts.convertToBrokers
       << "\n  vs. MaxDocuments: " << ZORVWSD::MaxDocuments
       << "\n  NumConnections: " << ZORVWSD::NumConnections
       << "\n  vs. MaxConnections: " << ZORVWSD::MaxConnections
       << "\n  SysTemplate: " << ZORVWSD::SysTemplate
       << "\n  CvTemplate: " << ZORVWSD::CvTemplate
       << "\n  ChildRoot: " << ZORVWSD::ChildRoot
       << "\n  FileServerRoot: " << ZORVWSD::FileServerRoot
       << "\n  WelcomeFilesRoot: " << ZORVWSD::WelcomeFilesRoot
       << "\n  ServiceRoot: " << ZORVWSD::ServiceRoot
       << "\n  CVKitVersion: " << ZORVWSD::getCVKitVersion()
       << "\n  HostIdentifier: " << Util::getProcessIdentifier()
       << "\n  ConfigFile: " << ZORVWSD::ConfigFile
       << "\n  ConfigDir: " << ZORVWSD::ConfigDir
       << "\n  LogLevel: " << ZORVWSD::LogLevel
       << "\n  AnonymizeUserData: " << yesNo(ZORVWSD::AnonymizeUserData)
       << "\n  CheckZorvUser: " << yesNo(ZORVWSD::CheckZorvUser)
       << "\n  IsProxyPrefixEnabled: " << yesNo(ZORVWSD::IsProxyPrefixEnabled)
       << "\n  OverrideWatermark: " << ZORVWSD::OverrideWatermark
       << "\n  UserInterface: " << ZORVWSD::UserInterface
       << "\n  PdfViewerDPI: " << ZORVWSD::PdfViewerDPI;
}
} // namespace StateDump
