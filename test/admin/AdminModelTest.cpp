#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "AdminModelFixture.hpp"

namespace
{
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void expectSameAggregate(const AggregateStats& expected, const AggregateStats& actual,
                         const char* what)
{
    EXPECT_EQ(expected.total, actual.total) << what;
    EXPECT_EQ(expected.count, actual.count) << what;
    EXPECT_EQ(expected.min, actual.min) << what;
    EXPECT_EQ(expected.max, actual.max) << what;
}
} // namespace

using AdminModelDocuments = AdminModelFixture;

TEST_F(AdminModelDocuments, ViewsComingAndGoingAreAnnouncedToSubscribers)
{
    model.addMemStats(800);
    model.addMemStats(900);
    takeSent();

    struct Step
    {
        const char* what;
        std::function<void()> action;
        std::vector<std::string> sent;
        unsigned activeViews;
    };
    const std::vector<Step> steps{
        { "first view: half the oldest memory sample, outside texts encoded",
          [&] { model.addDocument("K", 42, "my doc\".odt", "s1", "Ann B", "u\"1", -1); },
          { "adddoc 42 my%20doc%22.odt s1 Ann%20B u%221 400" }, 1 },
        { "a duplicate view is announced but not counted",
          [&] { model.addDocument("K", 42, "my doc\".odt", "s1", "Ann B", "u\"1", -1); },
          { "adddoc 42 my%20doc%22.odt s1 Ann%20B u%221 400" }, 1 },
        { "a further view keeps the document's pid and file name",
          [&] { model.addDocument("K", 99, "other.odt", "s2", "Bo", "b", -1); },
          { "adddoc 99 other.odt s2 Bo b 400" }, 2 },
        { "with two documents live, the memory of the first one by key",
          [&]
          {
              model.getLiveDocuments().at("K")->setMemoryDirty(700);
              model.addDocument("L", 43, "l.odt", "s3", "user", "uid", -1);
          },
          { "adddoc 43 l.odt s3 user uid 700" }, 3 },
        { "a session the document lacks still sends rmdoc",
          [&] { model.removeDocument("K", "nosuch"); }, { "rmdoc 42 nosuch" }, 3 },
        { "one view leaves", [&] { model.removeDocument("K", "s1"); }, { "rmdoc 42 s1" }, 2 },
        { "a document the model lacks sends nothing",
          [&] { model.removeDocument("Missing", "s1"); }, {}, 2 },
        { "the whole document: every view, the ended one too",
          [&] { model.removeDocument("K"); }, { "rmdoc 42 s1", "rmdoc 42 s2" }, 1 },
        { "an expired document is gone from the live ones",
          [&] { model.removeDocument("K", "s2"); }, {}, 1 },
        { "modifications of an unknown document carry the given pid",
          [&] { model.modificationAlert("Nope", 77, true); }, { "modifications 77 Yes" }, 1 },
        { "activity after 5 s changes nothing",
          [&]
          {
              now += 5;
              model.updateLastActivityTime("L");
          },
          {}, 1 },
        { "activity after 10 s resets the idle time",
          [&]
          {
              now += 5;
              model.updateLastActivityTime("L");
          },
          { "resetidle 43" }, 1 },
        { "each new document's memory is announced once",
          [&]
          {
              model.notifyDocsMemDirtyChanged();
              model.notifyDocsMemDirtyChanged();
          },
          { "propchange 43 mem 0" }, 1 },
    };

    LogCapture log("warning");
    for (const Step& step : steps)
    {
        step.action();
        EXPECT_EQ(step.sent, takeSent()) << step.what;
        EXPECT_EQ(step.activeViews, model.getTotalActiveViews()) << step.what;
    }
    EXPECT_EQ(1u, log.count("View with SessionID [s1] already exists.")) << log.all();
    EXPECT_EQ(1u, model.getExpiredDocuments().size());
    EXPECT_EQ(0, model.getExpiredDocuments().begin()->second->getActiveViews());
    EXPECT_EQ(std::set<int>{ 43 }, model.getDocumentPids());
}

TEST_F(AdminModelDocuments, DocumentsAnswerListsActiveViewsEscaped)
{
    EXPECT_EQ("{\"documents\":[]}", model.getDocuments());

    model.addDocument("/a\"b\\c", 42, "x y.odt", "s1", "Ann \"A\"", "u\\1", -1);
    const std::string head = R"({ "pid":42,"docKey":"/a\"b\\c","fileName":"x%20y.odt",)";
    const std::string ann = R"({"userName":"Ann \"A\"","userId":"u\\1","sessionid":"s1"})";
    const std::string line = R"({"userName":"line\u000abreak","userId":"2","sessionid":"s2"})";
    EXPECT_EQ(R"({"documents":[)" + head
                  + R"("activeViews":1,"memory":0,"elapsedTime":0,"idleTime":0,"modified":"No",)"
                  + R"("views":[)" + ann + "]}]}",
              model.getDocuments());

    now += 7;
    model.addDocument("/a\"b\\c", 42, "x y.odt", "s2", "line\nbreak", "2", -1);
    model.modificationAlert("/a\"b\\c", 42, true);
    model.getLiveDocuments().at("/a\"b\\c")->setMemoryDirty(1234);
    const std::string modified
        = R"("memory":1234,"elapsedTime":7,"idleTime":7,"modified":"Yes",)";
    EXPECT_EQ(R"({"documents":[)" + head + R"("activeViews":2,)" + modified + R"("views":[)" + ann
                  + ',' + line + "]}]}",
              model.getDocuments());

    model.addDocument("B", 7, "b.odt", "s3", "u", "i", -1);
    model.removeDocument("/a\"b\\c", "s1");
    EXPECT_EQ(R"({"documents":[)" + head + R"("activeViews":1,)" + modified + R"("views":[)"
                  + line + "]},"
                  + R"({ "pid":7,"docKey":"B","fileName":"b.odt","activeViews":1,"memory":0,)"
                  + R"("elapsedTime":0,"idleTime":0,"modified":"No",)"
                  + R"("views":[{"userName":"u","userId":"i","sessionid":"s3"}]}]})",
              model.getDocuments());
    EXPECT_EQ(model.getDocuments(), model.query("documents and more words"));
    EXPECT_EQ("2", model.query("active_users_count"));
    EXPECT_EQ("2", model.query("active_docs_count"));
}

TEST_F(AdminModelDocuments, HistoryHoldsLiveAndExpiredDocumentsWithSnapshots)
{
    EXPECT_EQ("{ \"documents\" : [], \"expiredDocuments\" : []}", model.getAllHistory());

    const std::time_t t0 = now;
    addView("K\"", "s1");
    addView("K\"", "s1"); // The same second: one snapshot.
    now += 3;
    model.removeDocument("K\"", "s1");
    addView("L", "s2", 43);

    const std::string t = std::to_string(t0);
    const std::string t3 = std::to_string(t0 + 3);
    EXPECT_EQ("{ \"documents\" : [{\"docKey\":\"L\",\"filename\":\"doc.odt\",\"start\":" + t3
                  + ",\"end\":0,\"pid\":43,\"snapshots\":[{\"creationTime\":" + t3
                  + ",\"memoryDirty\":0,\"activeViews\":0,\"views\":[],\"lastActivity\":" + t3
                  + "}]}], \"expiredDocuments\" : [{\"docKey\":\"K\\\"\",\"filename\":\"doc.odt\","
                    "\"start\":"
                  + t + ",\"end\":" + t3 + ",\"pid\":42,\"snapshots\":[{\"creationTime\":" + t
                  + ",\"memoryDirty\":0,\"activeViews\":0,\"views\":[],\"lastActivity\":" + t
                  + "},{\"creationTime\":" + t3
                  + ",\"memoryDirty\":0,\"activeViews\":0,\"views\":[\"-s1\"],\"lastActivity\":" + t
                  + "}]}]}",
              model.getAllHistory());
    EXPECT_EQ(0u, model.getExpiredDocuments().begin()->first.find("K\""));
}

TEST_F(AdminModelDocuments, DroppedExpiredDocumentsKeepTheirTotals)
{
    for (int i = 0; i < int(AdminModel::MaxExpiredDocuments); ++i)
    {
        const std::string key = "D" + std::to_string(1000 + i);
        addView(key, "s");
        addView(key, "t");
        model.addBytes(key, 1000 + i, 2 * i);
        model.setDocWopiDownloadDuration(key, std::chrono::milliseconds(i));
        model.setDocWopiUploadDuration(key, std::chrono::milliseconds(3 * i));
        model.setViewLoadDuration(key, "s", std::chrono::milliseconds(5 + i));
        model.getLiveDocuments().at(key)->setMemoryDirty(10 + i);
        now += 1;
        model.removeDocument(key);
    }
    addView("Z", "s");
    model.addBytes("Z", 7, 9);
    model.getLiveDocuments().at("Z")->setMemoryDirty(5000);
    model.setViewLoadDuration("Z", "s", std::chrono::milliseconds(77));

    DocumentAggregateStats before;
    model.CalcDocAggregateStats(before);
    EXPECT_EQ(0u, model.getDroppedExpiredCount());
    EXPECT_EQ(AdminModel::MaxExpiredDocuments, model.getExpiredDocuments().size());

    model.removeDocument("Z");

    DocumentAggregateStats after;
    model.CalcDocAggregateStats(after);
    EXPECT_EQ(1u, model.getDroppedExpiredCount());
    EXPECT_EQ(AdminModel::MaxExpiredDocuments, model.getExpiredDocuments().size());
    EXPECT_EQ(std::string::npos, model.getAllHistory().find("\"D1000\""));
    EXPECT_NE(std::string::npos, model.getAllHistory().find("\"D1001\""));

    expectSameAggregate(before.memory.all, after.memory.all, "memory");
    expectSameAggregate(before.viewsCount.all, after.viewsCount.all, "views");
    // Z's own expiry ends its view; the dropped document's views are kept.
    EXPECT_EQ(0u, after.activeViewsCount.all.total);
    EXPECT_EQ(AdminModel::MaxExpiredDocuments + 1, after.activeViewsCount.all.count);
    EXPECT_EQ(2001u, after.expiredViewsCount.all.total);
    expectSameAggregate(before.openedTime.all, after.openedTime.all, "opened time");
    expectSameAggregate(before.bytesSent.all, after.bytesSent.all, "sent");
    expectSameAggregate(before.bytesRecv.all, after.bytesRecv.all, "received");
    expectSameAggregate(before.wopiDownloadDuration.all, after.wopiDownloadDuration.all,
                        "download");
    expectSameAggregate(before.wopiUploadDuration.all, after.wopiUploadDuration.all, "upload");
    expectSameAggregate(before.viewLoadDuration.all, after.viewLoadDuration.all, "view load");

    EXPECT_EQ(AdminModel::MaxExpiredDocuments + 1, after.bytesSent.expired.count);
    EXPECT_EQ(0u, after.bytesSent.active.count);
    EXPECT_EQ(uint64_t(1000 * 1000 + 999 * 1000 / 2 + 7), after.bytesSent.expired.total);
    EXPECT_EQ(7u, after.bytesSent.expired.min);
    EXPECT_EQ(1999u, after.bytesSent.expired.max);
    EXPECT_EQ(AdminModel::MaxExpiredDocuments + 1, after.viewsCount.all.count);
    EXPECT_EQ(2001u, after.viewsCount.all.total);
    EXPECT_EQ(2001u, after.viewLoadDuration.all.count);
}

TEST_F(AdminModelDocuments, SnapshotsKeepTheNewestHundred)
{
    const std::time_t t0 = now;
    addView("K", "s");
    for (int i = 0; i < 150; ++i)
    {
        now += 10;
        model.updateLastActivityTime("K");
    }
    const auto& snapshots = model.getLiveDocuments().at("K")->getSnapshots();
    EXPECT_EQ(Document::MaxSnapshots, snapshots.size());
    EXPECT_EQ(t0 + 51 * 10, snapshots.begin()->first);
    EXPECT_EQ(t0 + 150 * 10, snapshots.rbegin()->first);
}

TEST_F(AdminModelDocuments, ByteCountersKeepSixtyFourBits)
{
    const uint64_t big = uint64_t(5) << 32;
    addView("K", "s");
    model.addBytes("K", big, big + 1);
    model.addBytes("K", big, big + 1);
    model.addBytes("Unknown", 1, 2);
    EXPECT_EQ(2 * big, model.getLiveDocuments().at("K")->getSentBytes());
    EXPECT_EQ(2 * big + 2, model.getLiveDocuments().at("K")->getRecvBytes());
    EXPECT_EQ(2 * big + 1, model.getSentBytesTotal());
    EXPECT_EQ(2 * big + 4, model.getRecvBytesTotal());
}

TEST_F(AdminModelDocuments, LiveDocumentsAreListedLongestIdleFirst)
{
    addView("B", "s1");
    now += 70;
    addView("A", "s2");
    now += 25;
    addView("C", "s3");
    now += 5;
    model.modificationAlert("A", 42, true);
    model.getLiveDocuments().at("C")->setMemoryDirty(321);

    const std::vector<DocBasicInfo> docs = model.getDocumentsSortedByIdle();
    ASSERT_EQ(3u, docs.size());
    EXPECT_EQ("B", docs[0].docKey);
    EXPECT_EQ(100, docs[0].idleTime);
    EXPECT_TRUE(docs[0].saved);
    EXPECT_EQ("A", docs[1].docKey);
    EXPECT_EQ(30, docs[1].idleTime);
    EXPECT_FALSE(docs[1].saved);
    EXPECT_EQ("C", docs[2].docKey);
    EXPECT_EQ(5, docs[2].idleTime);
    EXPECT_EQ(321, docs[2].mem);
}

TEST_F(AdminModelDocuments, EachDocumentOwnsItsSmapsDescriptor)
{
    TempDir dir;
    const std::string smaps = dir.write("smaps", "Pss: 10 kB\nPrivate_Dirty: 7 kB\n");
    const int first = ::open(smaps.c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open(smaps.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    model.addDocument("K", 42, "f", "s1", "u", "i", first);
    model.UpdateMemoryDirty();
    const Document& doc = *model.getLiveDocuments().at("K");
    EXPECT_EQ(7u, doc.getMemoryDirty());

    writeFile(smaps, "Pss: 10 kB\nPrivate_Dirty: 9 kB\n");
    now += 4;
    model.UpdateMemoryDirty();
    EXPECT_EQ(7u, doc.getMemoryDirty()) << "read at most once per 5 s";
    now += 1;
    model.UpdateMemoryDirty();
    EXPECT_EQ(9u, doc.getMemoryDirty());

    model.addDocument("K", 42, "f", "s2", "u", "i", second);
    EXPECT_FALSE(isOpen(first)) << "the replaced stream closes its own copy";
    EXPECT_TRUE(isOpen(second));
    model.addDocument("K", 42, "f", "s3", "u", "i", -1);
    EXPECT_TRUE(isOpen(second)) << "no descriptor keeps the stream";
    EXPECT_TRUE(doc.hasMemoryStatsStream());

    model.removeDocument("K");
    EXPECT_FALSE(isOpen(second)) << "an expired document reads no more";
}

TEST(AdminDocument, CpuPercentageUsesSixtyFourBitTicksAndSkipsNoElapsedTime)
{
    const uint64_t ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    const auto t0 = std::chrono::steady_clock::now();
    Document doc("K", 42, "f", 0);

    const uint64_t base = uint64_t(1) << 33;
    doc.setLastJiffies(base, t0);
    EXPECT_EQ(0u, doc.getLastCpuPercentage());
    doc.setLastJiffies(base + ticks / 2, t0 + std::chrono::seconds(1));
    EXPECT_EQ(50u, doc.getLastCpuPercentage());
    doc.setLastJiffies(base + ticks, t0 + std::chrono::seconds(1));
    EXPECT_EQ(50u, doc.getLastCpuPercentage()) << "no time passed: the old figure stays";
    EXPECT_EQ(base + ticks, doc.getLastJiffies());
    doc.setLastJiffies(base + 3 * ticks, t0 + std::chrono::seconds(2));
    EXPECT_EQ(200u, doc.getLastCpuPercentage());
}
