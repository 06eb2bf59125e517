// The Sheetrix module: posted HTML table markup comes back as a spreadsheet file, converted by
// a batch kit through a module conversion broker; every request's outcome is recorded in the
// SQLite table "logging" of <document root>/log.db, which the module's admin connection reads.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <Poco/Data/Session.h>
#include <Poco/Data/SessionPool.h>

#include "Base.hpp"
#include "SheetrixLog.hpp"

// Thread: module agents (several at once), conversion broker threads (their callbacks) and the
// module manager's thread (admin commands); the object does not change after initialize, and
// each database operation takes its own session from the pool, which locks itself.
class Sheetrix final : public Quilix::Module::Base
{
public:
    Sheetrix();
    ~Sheetrix() override;

    /// Makes the table when missing and drops rows older than 365 days.
    void initialize() override;
    /// One request on the service address; a POST is answered by its conversion broker.
    void handleRequest(const Poco::Net::HTTPRequest& request, const RequestDetails& requestDetails,
                       const std::shared_ptr<StreamSocket>& socket) override;
    /// "refreshLog": the newest rows of the log; anything else gets no answer.
    std::string handleAdminMessage(const StringVector& tokens) override;

    /// One row of the log: the outcome of a request that started at start.
    void addRecord(int status, const std::shared_ptr<StreamSocket>& socket, std::string title,
                   std::chrono::steady_clock::time_point start, std::string msg);

private:
    /// A session of the pool on <document root>/log.db, made on first use, that waits for a
    /// locked database.
    Poco::Data::Session getDataSession()
    {
        static const std::string dbName = getDocumentRoot() + "/log.db";
        static Poco::Data::SessionPool sessionPool("SQLite", dbName, 1, 32, 60);
        Poco::Data::Session session = sessionPool.get();
        session.setConnectionTimeout(SheetrixLog::BusySeconds);
        return session;
    }

    /// A POST: the page, its file, and the conversion.
    void convert(const Poco::Net::HTTPRequest& request,
                 const std::shared_ptr<StreamSocket>& socket,
                 std::chrono::steady_clock::time_point start);
    /// A refusal: recorded, then answered with the status and the connection ended.
    void refuse(int httpStatus, const std::shared_ptr<StreamSocket>& socket,
                const std::string& title, std::chrono::steady_clock::time_point start,
                const std::string& msg);
    /// addRecord for a request already answered: a failure is logged and goes no further.
    void addRecordAfterAnswer(int status, const std::shared_ptr<StreamSocket>& socket,
                              const std::string& title,
                              std::chrono::steady_clock::time_point start, const std::string& msg);
    std::string prefix() const { return "[" + getDetail().name + "] "; }
};

/// The plug-in's entry point: a new module with empty details, completed by the manager.
extern "C" std::shared_ptr<Quilix::Module::Base> quilixModuleInfo();
