/*
 * Keeps the request log in one table: prepare makes and trims it, insert adds a row and rowsReply
 * reads the newest rows back as JSON text. prepare has to run first on a new database, and the
 * caller supplies the session each time.
 */
#include "SheetrixLog.hpp"

#include <sstream>
#include <vector>

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/JSON/Object.h>

using namespace Poco::Data::Keywords;

namespace SheetrixLog
{
void prepare(Poco::Data::Session& session)
{
    session << "CREATE TABLE IF NOT EXISTS logging ("
               "rec_id      INTEGER PRIMARY KEY AUTOINCREMENT,"
               "status      TINYINT NOT NULL,"
               "source_ip   VARCHAR(32) NOT NULL,"
               "title       TEXT NOT NULL,"
               "cost        VARCHAR(32) NOT NULL,"
               "timestamp   TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
               "msg         TEXT NOT NULL)",
        now;
    // Runs after the table is sure to exist. Both times are UTC seconds, and a row goes once it is
    // more than 31,536,000 seconds old.
    session << "DELETE FROM logging WHERE (strftime('%s', 'now') "
               "- strftime('%s', timestamp)) > 86400 * 365",
        now;
}

void insert(Poco::Data::Session& session, const Record& record)
{
    // use() binds by reference to variables that are not const, so the fields of the const record
    // are copied into locals that live until now runs the statement. The order of the use() calls
    // must match the column list.
    int status = record.status;
    std::string sourceIp = record.sourceIp;
    std::string title = record.title;
    std::string cost = record.cost;
    std::string msg = record.msg;
    session << "INSERT INTO logging (status, source_ip, title, cost, msg) "
               "VALUES(?, ?, ?, ?, ?)",
        use(status), use(sourceIp), use(title), use(cost), use(msg), now;
}

std::string rowsReply(Poco::Data::Session& session)
{
    std::vector<Poco::Int64> ids;
    std::vector<int> statuses;
    std::vector<std::string> sources, titles, costs, times, msgs;
    // A local copy, because a constexpr value cannot be bound.
    int limit = MaxRows;
    // The inner query picks the newest rows and the outer one turns them back to ascending order:
    // of ids 1 to 1500, it returns 501 to 1500. Each into() takes the column at its own position,
    // so the vectors end up equally long.
    session << "SELECT rec_id, status, source_ip, title, cost, timestamp, msg FROM "
               "(SELECT * FROM logging ORDER BY rec_id DESC LIMIT ?) ORDER BY rec_id",
        use(limit), into(ids), into(statuses), into(sources), into(titles), into(costs),
        into(times), into(msgs), now;

    std::string reply = "logData [";
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        // Members sorted by name: the object keeps them in a map.
        Poco::JSON::Object object;
        object.set("rec_id", ids[i]);
        object.set("status", statuses[i]);
        object.set("source_ip", sources[i]);
        object.set("title", titles[i]);
        object.set("cost", costs[i]);
        object.set("timestamp", times[i]);
        object.set("msg", msgs[i]);
        std::ostringstream text;
        object.stringify(text);
        reply += text.str() + ',';
    }
    // Removes the comma after the last object. With no rows, pop_back would take the opening
    // bracket instead of leaving "logData []".
    if (!ids.empty())
        reply.pop_back();
    return reply + ']';
}
} // namespace SheetrixLog
