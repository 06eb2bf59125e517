#include "StateDump.hpp"

#include "SigUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
const char* yesNo(bool value) { return value ? "yes" : "no"; }
} // namespace

namespace StateDump
{
void writeHeader(std::ostream& os, const Counts& counts)
{
    std::string version;
    std::string hash;
    Util::getVersionInfo(version, hash);

    os << "ZORVWSDServer: " << version << " - " << hash
       << "\n  Kit version: " << ZORVWSD::CVKitVersion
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
       << "\n  CVKitVersion: " << ZORVWSD::CVKitVersion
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
