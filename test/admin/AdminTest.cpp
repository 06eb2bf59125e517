#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <Poco/Logger.h>

#include "../support/LogCapture.hpp"

#include "Admin.hpp"

namespace
{
/// Runs fn on the admin thread after everything posted before it: the thread runs one turn.
void onAdminThread(const std::function<void(Admin&)>& fn)
{
    Admin& admin = Admin::instance();
    admin.addCallback([&admin, fn]() { fn(admin); });
    admin.startThread();
    admin.stop();
}

/// Whether the other end of a socket pair is closed in every process and copy.
bool peerClosed(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

struct SocketPair
{
    SocketPair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int fds[2] = { -1, -1 };
};
} // namespace

TEST(AdminTest, ForkitLimitsAreFourSetconfigLinesOfTheDefaults)
{
    PerDocumentLimits limits;
    limits.limit_virt_mem_mb = 2048;
    limits.limit_stack_mem_kb = 8000;
    limits.limit_file_size_mb = 0;
    limits.limit_num_open_files = 1024;
    Admin::instance().setDefaultLimits(limits, false);

    EXPECT_EQ("setconfig limit_virt_mem_mb 2048\n"
              "setconfig limit_stack_mem_kb 8000\n"
              "setconfig limit_file_size_mb 0\n"
              "setconfig limit_num_open_files 1024\n",
              Admin::instance().getForKitLimitsText());
    EXPECT_EQ(1024, Admin::instance().defaultLimits().limit_num_open_files);

    // The model's copy, for its watchdog, arrives on its thread.
    uint64_t modelOpenFiles = 0;
    onAdminThread([&](Admin& admin)
                  { modelOpenFiles = admin.getModel().getDefaultLimits().limit_num_open_files; });
    EXPECT_EQ(1024u, modelOpenFiles);
}

TEST(AdminTest, ReportsReachTheModelOnTheAdminThreadInPostingOrder)
{
    Admin& admin = Admin::instance();
    uint64_t crashesBefore = 0;
    onAdminThread([&](Admin& a) { crashesBefore = a.getModel().getSegFaultCount(); });

    const std::string key = "file:///docs/report.odt";
    admin.addDoc(key, 77, "report.odt", "001", "Ann Owner", "ann", -1);
    admin.addDoc(key, 77, "report.odt", "002", "Bob", "bob", -1);
    admin.setViewLoadDuration(key, "001", std::chrono::milliseconds(42));
    admin.setDocWopiDownloadDuration(key, std::chrono::milliseconds(7));
    admin.setDocWopiUploadDuration(key, std::chrono::milliseconds(9));
    admin.addBytes(key, 10, 20);
    admin.addBytes(key, 1, 2);
    admin.modificationAlert(key, 77, true);
    admin.rmDoc(key, "002");
    admin.addSegFaultCount(3);
    admin.addSegFaultCount(2);
    admin.recordForkitPid(1234);
    // Stored at once for the console's own readers.
    EXPECT_EQ(1234, admin.getForKitPid());

    const std::thread::id testThread = std::this_thread::get_id();
    bool onPollThread = false;
    std::thread::id ranOn;
    int activeViews = -1;
    long long loaded = -1, download = -1, upload = -1;
    uint64_t sent = 0, recv = 0, crashes = 0;
    bool modified = false;
    int forKitPid = 0;
    onAdminThread(
        [&](Admin& a)
        {
            ranOn = std::this_thread::get_id();
            onPollThread = a.isPollThread();
            const AdminModel& model = a.getModel();
            const auto it = model.getLiveDocuments().find(key);
            if (it == model.getLiveDocuments().end())
                return;
            const Document& doc = *it->second;
            activeViews = doc.getActiveViews();
            loaded = doc.getViews().at("001").getLoadDuration().count();
            download = doc.getWopiDownloadDuration().count();
            upload = doc.getWopiUploadDuration().count();
            sent = doc.getSentBytes();
            recv = doc.getRecvBytes();
            modified = doc.getModifiedStatus();
            crashes = model.getSegFaultCount();
            forKitPid = model.getForKitPid();
        });
    EXPECT_TRUE(onPollThread);
    EXPECT_NE(testThread, ranOn);
    EXPECT_EQ(1, activeViews) << "view 002 left";
    EXPECT_EQ(42, loaded);
    EXPECT_EQ(7, download);
    EXPECT_EQ(9, upload);
    EXPECT_EQ(11u, sent);
    EXPECT_EQ(22u, recv);
    EXPECT_TRUE(modified);
    EXPECT_EQ(crashesBefore + 5, crashes);
    EXPECT_EQ(1234, forKitPid);

    LogCapture log;
    admin.rmDoc(key);
    EXPECT_EQ(1u, log.count("Removing complete doc [" + key + "] from Admin."));
    bool live = true;
    onAdminThread([&](Admin& a) { live = a.getModel().getLiveDocuments().count(key) != 0; });
    EXPECT_FALSE(live) << "the whole document went";
}

TEST(AdminTest, TheModelGetsACopyOfTheKitsDescriptorThatCloses)
{
    Admin& admin = Admin::instance();

    // Run: the model holds the copy; the caller's own descriptor stays the caller's.
    SocketPair taken;
    admin.addDoc("taken", 5, "a.odt", "001", "Ann", "ann", taken.fds[0]);
    EXPECT_NE(-1, ::fcntl(taken.fds[0], F_GETFD)) << "the caller's descriptor is not taken";
    ::close(taken.fds[0]);
    taken.fds[0] = -1;
    bool stream = false;
    onAdminThread(
        [&](Admin& a)
        {
            const auto& docs = a.getModel().getLiveDocuments();
            stream = docs.count("taken") && docs.at("taken")->hasMemoryStatsStream();
        });
    EXPECT_TRUE(stream);
    EXPECT_FALSE(peerClosed(taken.fds[1])) << "the model reads its copy";

    // Never run (a queue dropped at shutdown): the copy goes with the closure.
    SocketPair dropped;
    admin.addDoc("dropped", 6, "b.odt", "001", "Ann", "ann", dropped.fds[0]);
    ::close(dropped.fds[0]);
    dropped.fds[0] = -1;
    EXPECT_FALSE(peerClosed(dropped.fds[1])) << "the queued closure holds a copy";
    admin.discardCallbacks();
    EXPECT_TRUE(peerClosed(dropped.fds[1]));

    onAdminThread([](Admin& a) { a.getModel().removeDocument("taken"); });
}

TEST(AdminTest, RescheduledTimersRoundUpAndTheNetworkFollowsMemory)
{
    const struct
    {
        unsigned requested;
        int expected;
    } cases[] = { { 0, 50 },     { 49, 50 },     { 50, 50 },  { 51, 100 },
                  { 1000, 1000 }, { 1001, 1050 }, { 3000000000u, 50 } };
    for (const auto& c : cases)
    {
        int mem = 0, net = 0, cpu = 0;
        onAdminThread(
            [&](Admin& admin)
            {
                admin.rescheduleMemTimer(c.requested);
                admin.rescheduleCpuTimer(c.requested);
                mem = admin.getMemStatsInterval();
                net = admin.getNetStatsInterval();
                cpu = admin.getCpuStatsInterval();
            });
        EXPECT_EQ(c.expected, mem) << c.requested;
        EXPECT_EQ(c.expected, net) << c.requested;
        EXPECT_EQ(c.expected, cpu) << c.requested;
    }
    onAdminThread(
        [](Admin& admin)
        {
            admin.rescheduleMemTimer(2000);
            admin.rescheduleCpuTimer(Admin::DefStatsIntervalMs);
        });
}

TEST(AdminTest, ChannelLevelsByNameWithTraceForAnUnknownLevel)
{
    Admin& admin = Admin::instance();
    Poco::Logger& wsd = Poco::Logger::get("wsd");
    Poco::Logger& kit = Poco::Logger::get("kit");
    const int wsdBefore = wsd.getLevel();
    const int kitBefore = kit.getLevel();

    onAdminThread(
        [](Admin& a)
        {
            a.setChannelLogLevel("wsd", "warning");
            a.setChannelLogLevel("kit", "verbose");
        });
    EXPECT_EQ("wsd=warning kit=trace", admin.getChannelLogLevels());
    onAdminThread([](Admin& a) { a.setChannelLogLevel("kit", "none"); });
    EXPECT_EQ("wsd=warning kit=none", admin.getChannelLogLevels());

    // A channel no logger bears is not made.
    onAdminThread([](Admin& a) { a.setChannelLogLevel("sorvane_no_such_channel", "debug"); });
    EXPECT_EQ(nullptr, Poco::Logger::has("sorvane_no_such_channel"));

    wsd.setLevel(wsdBefore);
    kit.setLevel(kitBefore);
}


namespace
{
std::vector<std::string> forKitFrames;
void recordForKitFrame(const std::string& message) { forKitFrames.push_back(message); }
} // namespace

TEST(AdminTest, ChangedLimitsReachTheForkitOnlyWhenAskedInOneMessage)
{
    Admin& admin = Admin::instance();
    const PerDocumentLimits before = admin.defaultLimits();
    forKitFrames.clear();
    admin.setForKitMessenger(&recordForKitFrame);

    PerDocumentLimits limits;
    limits.limit_stack_mem_kb = 8000;
    admin.setDefaultLimits(limits, false);
    EXPECT_TRUE(forKitFrames.empty());

    // A negative limit from the command set arrives as its two's complement.
    limits.limit_num_open_files = static_cast<uint64_t>(-1);
    admin.setDefaultLimits(limits, true);
    ASSERT_EQ(1u, forKitFrames.size());
    EXPECT_EQ("setconfig limit_virt_mem_mb 0\n"
              "setconfig limit_stack_mem_kb 8000\n"
              "setconfig limit_file_size_mb 0\n"
              "setconfig limit_num_open_files 18446744073709551615\n",
              forKitFrames[0]);

    admin.setForKitMessenger(nullptr);
    admin.setDefaultLimits(before, false);
    onAdminThread([](Admin&) {});
}
