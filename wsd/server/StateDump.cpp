/*
 * Builds the state report and writes it to standard error and the trace log. dump_state renders
 * the whole report into a string through ZORVWSDServer::dumpState, which takes the counters, asks
 * the polls and brokers to describe themselves, and then collects their answers in a fixed order.
 * The counters and the broker list are separate snapshots, so figures within one report can differ
 * slightly. No registry lock is held while the owners are asked or awaited.
 */
#include "StateDump.hpp"

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "Admin.hpp"
#include "ConvertToBroker.hpp"
#include "DocBrokerRegistry.hpp"
#include "DocumentBroker.hpp"
#include "PrisonerPoll.hpp"
#include "SpareKitPool.hpp"
#include "Delay.hpp"
#include "Log.hpp"
#include "SigUtil.hpp"
#include "Socket.hpp"
#include "SocketPoll.hpp"
#include "StateReport.hpp"
#include "ZORVWSDServer.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
const char* yesNo(bool value) { return value ? "yes" : "no"; }

/// Each count under its own lock, one after the other (never both at once).
StateDump::Counts gatherCounts()
{
    StateDump::Counts counts;
    // The counters are read at slightly different moments, so they need not add up: a child can
    // leave NewChildren and become a broker between the two locked blocks.
    counts.masterLocation = MasterLocation;
    {
        std::lock_guard<std::mutex> lock(NewChildrenMutex);
        counts.newChildren = NewChildren.size();
    }
    counts.outstandingForks = OutstandingForks;
    counts.childSpawnTimeoutMs = ChildSpawnTimeoutMs;
    {
        std::lock_guard<std::mutex> lock(DocBrokersMutex);
        counts.docBrokers = DocBrokers.size();
    }
    counts.convertToBrokers = ConvertToBroker::getInstanceCount();
    return counts;
}

/// The brokers in key order, copied under the registry's lock and asked after it.
std::vector<std::shared_ptr<DocumentBroker>> copyBrokers()
{
    std::vector<std::shared_ptr<DocumentBroker>> brokers;
    // The lock is taken before reserve because the size of DocBrokers is guarded as well. Copying
    // shared pointers keeps each broker alive until dumpState is done with it, even if it leaves
    // the registry meanwhile.
    std::lock_guard<std::mutex> lock(DocBrokersMutex);
    brokers.reserve(DocBrokers.size());
    for (const auto& entry : DocBrokers)
        brokers.push_back(entry.second);
    return brokers;
}
} // namespace

void dump_state()
{
    // Rendering into memory first gives both outputs the same text from a single round of
    // questions.
    std::ostringstream oss;
    ZORVWSD::getServer().dumpState(oss);
    const std::string report = oss.str();
    std::cerr << report << '\n';
    LOG_TRC(report);
}

void ZORVWSDServer::dumpState(std::ostream& os)
{
    // Taken first, so the header shows the counters as they were before any owner was asked.
    const StateDump::Counts counts = gatherCounts();

    // Every owner is asked first and all are awaited together: blocked ones cost one wait.
    StateReport::Part server = StateReport::ask(_acceptPoll, [this](std::ostream& out) {
        // When a signal triggers the dump, this is the poll whose wakeup hook is running the
        // current function.
        _acceptPoll.dumpState(out);
    });
    StateReport::Part webServer =
        StateReport::ask(WebServerPoll, [](std::ostream& out) { WebServerPoll.dumpState(out); });
    StateReport::Part prisoner = StateReport::ask(
        PrisonerPoll::instance(), [](std::ostream& out) { PrisonerPoll::instance().dumpState(out); });
    StateReport::Part admin = StateReport::ask(
        Admin::instance(), [](std::ostream& out) { Admin::instance().dumpState(out); });
    StateReport::Part delay = Delay::askState();

    // Has to outlive the collecting below, since this vector holds the references that keep the
    // brokers in existence while their answers are pending.
    const std::vector<std::shared_ptr<DocumentBroker>> brokers = copyBrokers();
    std::vector<StateReport::Part> brokerParts;
    brokerParts.reserve(brokers.size());
    for (const std::shared_ptr<DocumentBroker>& docBroker : brokers)
        brokerParts.push_back(docBroker->askState());

    // One absolute deadline, set after the last question, covers every collect call. If
    // AnswerLimit were 2 s and the server poll used up 1.5 s, the remaining parts would share the
    // last 0.5 s instead of getting 2 s each.
    const StateReport::Clock::time_point deadline =
        StateReport::Clock::now() + StateReport::AnswerLimit;

    // Written after the questions went out, so the owners can prepare their answers while the
    // header is formatted.
    StateDump::writeHeader(os, counts);
    os << "\nServer poll:\n" << StateReport::collect(server, deadline);
    os << "Web Server poll:\n" << StateReport::collect(webServer, deadline);
    os << "Prisoner poll:\n" << StateReport::collect(prisoner, deadline);
    os << "Admin poll:\n" << StateReport::collect(admin, deadline);
    // Delay gets no heading from here, unlike the polls around it.
    os << StateReport::collect(delay, deadline);
    // This is the size of the copied list. The header's broker count was taken earlier under a
    // separate lock, so the two differ if a document was opened or closed in between.
    os << "Document Broker polls [ " << brokers.size() << " ]:\n";
    for (StateReport::Part& part : brokerParts)
        os << StateReport::collect(part, deadline);
    // Comes from the same snapshot as the header's ConvertTo line, so these two figures agree.
    os << "Converter count: " << counts.convertToBrokers << '\n';
}

namespace StateDump
{
// Each entry begins with its line break, so the last line is left open; dumpState closes it with
// the break in front of "Server poll:". The sizes that need a registry lock arrive through counts,
// so this function takes neither of those locks.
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
