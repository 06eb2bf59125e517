// The Sheetrix request log on a real SQLite file: the table, the rows as the admin reads them,
// the bound of the answer, the purge of old rows and a database another holds locked.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include "../support/TempDir.hpp"
#include "SheetrixLog.hpp"

using namespace Poco::Data::Keywords;

namespace
{
// GoogleTest builds a new fixture object for each test, so each one works in its own TempDir.
// Sessions opened within one test share the same log.db, which the locking test needs.
class SheetrixLogTest : public ::testing::Test
{
protected:
    // Must run before the first Session is created, since Poco finds the "SQLite" back end by its
    // registered name.
    static void SetUpTestSuite() { Poco::Data::SQLite::Connector::registerConnector(); }

    Poco::Data::Session open() const
    {
        Poco::Data::Session session("SQLite", _dir / "log.db");
        // For SQLite, Poco uses this value as the busy timeout: how long a statement waits for a
        // lock before it fails.
        session.setConnectionTimeout(SheetrixLog::BusySeconds);
        return session;
    }

    static int count(Poco::Data::Session& session)
    {
        int rows = 0;
        // Without "now" the statement would not run here, and rows would still be 0 at the return.
        session << "SELECT COUNT(*) FROM logging", into(rows), now;
        return rows;
    }

    TempDir _dir;
};
} // namespace

TEST_F(SheetrixLogTest, AnEmptyLogAndUnknownValuesStayData)
{
    Poco::Data::Session session = open();
    SheetrixLog::prepare(session);
    EXPECT_EQ("logData []", SheetrixLog::rowsReply(session));

    // Quotes and markup are values, never statement text.
    SheetrixLog::insert(session, { 0, "192.0.2.7", "x'); DROP TABLE logging; --", "0 ms.",
                                   "a \"quoted\" <msg>" });
    SheetrixLog::insert(session, { 1, "localhost", "Report", "12 ms.", "Convert to 'ods' succeeded." });
    const std::string reply = SheetrixLog::rowsReply(session);
    ASSERT_EQ(0u, reply.find("logData [")) << reply;
    // Skips the eight characters of "logData " so that only the JSON array is parsed.
    const Poco::JSON::Array::Ptr rows =
        Poco::JSON::Parser().parse(reply.substr(8)).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(2u, rows->size());
    EXPECT_EQ("x'); DROP TABLE logging; --", rows->getObject(0)->getValue<std::string>("title"));
    EXPECT_EQ("a \"quoted\" <msg>", rows->getObject(0)->getValue<std::string>("msg"));
    // The search for "},{" plus two lands on the opening brace of the second row, and the pattern
    // then covers everything up to the closing bracket. It fixes the key order and the timestamp
    // format; rec_id and timestamp are not among the values passed to insert.
    EXPECT_TRUE(std::regex_match(
        reply.substr(reply.find("},{") + 2),
        std::regex("\\{\"cost\":\"12 ms\\.\",\"msg\":\"Convert to 'ods' succeeded\\.\","
                   "\"rec_id\":2,\"source_ip\":\"localhost\",\"status\":1,\"timestamp\":"
                   "\"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\",\"title\":\"Report\"\\}\\]")))
        << reply;
}

// With MaxRows at 1000, rows t0 to t1004 are written under ids 1 to 1005. The answer drops the
// five oldest, so it starts at id 6 and ends with t1004. That last title is a literal and must
// change along with MaxRows.
TEST_F(SheetrixLogTest, TheAnswerHoldsTheNewestRowsOldestFirst)
{
    Poco::Data::Session session = open();
    SheetrixLog::prepare(session);
    // One transaction around all inserts; otherwise SQLite would commit each row on its own, which
    // is far slower on a real file.
    session << "BEGIN", now;
    for (int i = 0; i < SheetrixLog::MaxRows + 5; ++i)
        SheetrixLog::insert(session, { 1, "h", "t" + std::to_string(i), "1 ms.", "m" });
    session << "COMMIT", now;

    const std::string reply = SheetrixLog::rowsReply(session);
    const Poco::JSON::Array::Ptr rows =
        Poco::JSON::Parser().parse(reply.substr(8)).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(static_cast<std::size_t>(SheetrixLog::MaxRows), rows->size());
    EXPECT_EQ(6, rows->getObject(0)->getValue<int>("rec_id"));
    EXPECT_EQ("t1004", rows->getObject(rows->size() - 1)->getValue<std::string>("title"));
}

TEST_F(SheetrixLogTest, RowsOlderThanAYearGoWhenTheLogIsPreparedAgain)
{
    Poco::Data::Session session = open();
    SheetrixLog::prepare(session);
    SheetrixLog::insert(session, { 1, "h", "new", "1 ms.", "m" });
    // Written with plain SQL because the rows need timestamps in the past. 366 and 364 days lie on
    // either side of the one-year bound.
    session << "INSERT INTO logging (status, source_ip, title, cost, timestamp, msg) VALUES "
               "(1, 'h', 'old', '1 ms.', datetime('now', '-366 days'), 'm'), "
               "(1, 'h', 'recent', '1 ms.', datetime('now', '-364 days'), 'm')",
        now;
    EXPECT_EQ(3, count(session));
    // The second call meets an existing table: it has to keep that table and remove just the row
    // that is too old.
    SheetrixLog::prepare(session);
    EXPECT_EQ(2, count(session));
    EXPECT_EQ(std::string::npos, SheetrixLog::rowsReply(session).find("\"old\""));
}

TEST_F(SheetrixLogTest, ALockedDatabaseIsWaitedFor)
{
    Poco::Data::Session session = open();
    SheetrixLog::prepare(session);

    Poco::Data::Session holder = open();
    // EXCLUSIVE takes the lock at once. A plain BEGIN would wait for the first read or write, and
    // the insert below would meet no lock.
    holder << "BEGIN EXCLUSIVE", now;
    std::promise<void> released;
    // The commit has to come from another thread, since the insert blocks this one. The 300 ms
    // must stay well below BusySeconds, or the insert would give up first.
    std::thread release(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder << "COMMIT", now;
            released.set_value();
        });
    // Waits out the other's transaction instead of failing with "database is locked".
    EXPECT_NO_THROW(SheetrixLog::insert(session, { 1, "h", "t", "1 ms.", "m" }));
    // The thread uses holder and released by reference, so it must end before they are destroyed.
    // The check above is an EXPECT, so a failure there still reaches this join.
    release.join();
    EXPECT_EQ(1, count(session));
}
