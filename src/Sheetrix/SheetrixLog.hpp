// The Sheetrix request log: the table "logging" of a SQLite database, written and read with
// bound values only.
#pragma once

#include <string>

namespace Poco
{
namespace Data
{
class Session;
} // namespace Data
} // namespace Poco

namespace SheetrixLog
{
/// The most rows one "refreshLog" answer holds: the newest ones.
constexpr int MaxRows = 1000;
/// How long a statement waits for a database another process or session holds locked.
constexpr int BusySeconds = 5;

/// The table, when it does not exist, and the removal of rows older than 365 days.
void prepare(Poco::Data::Session& session);

// Thread: any; a value.
struct Record
{
    int status;
    std::string sourceIp;
    std::string title;
    std::string cost;
    std::string msg;
};

void insert(Poco::Data::Session& session, const Record& record);

/// "logData [...]": the newest rows, oldest first, as compact JSON objects whose members are
/// the columns in name order.
std::string rowsReply(Poco::Data::Session& session);
} // namespace SheetrixLog
