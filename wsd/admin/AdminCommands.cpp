#include "AdminCommands.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Admin.hpp"
#include "AdminIntake.hpp"
#include "AdminSocketHandler.hpp"
#include "Log.hpp"
#include "ProcNames.hpp"
#include "SigUtil.hpp"
#include "VersionInfo.hpp"
#include "ZORVWSD.hpp"

namespace
{
bool isModelQuery(const StringVector& tokens)
{
    for (const char* word : { "documents", "active_users_count", "active_docs_count", "mem_stats",
                              "cpu_stats", "sent_activity", "recv_activity" })
        if (tokens.equals(0, word))
            return true;
    return false;
}

void answerQuery(AdminSocketHandler& handler, const std::string& command)
{
    const std::string result = handler.getAdmin().getModel().query(command);
    if (!result.empty())
        handler.sendTextFrame(command + ' ' + result);
}

void answerUptime(AdminSocketHandler& handler)
{
    char seconds[64];
    std::snprintf(seconds, sizeof(seconds), "%f", handler.getAdmin().getModel().getServerUptime());
    handler.sendTextFrame(std::string("uptime ") + seconds);
}

void subscribe(AdminSocketHandler& handler, const StringVector& tokens, bool on)
{
    AdminModel& model = handler.getAdmin().getModel();
    for (std::size_t i = 1; i < tokens.size(); ++i)
        if (on)
            model.subscribe(handler.getConnectionId(), tokens[i]);
        else
            model.unsubscribe(handler.getConnectionId(), tokens[i]);
}

void kill(AdminSocketHandler& handler, const std::string& token)
{
    int pid = 0;
    std::string failure;
    if (!AdminCommands::parseInt(token, pid, failure))
    {
        LOG_WRN("Invalid PID to kill (" << failure << "): " << token);
        return;
    }

    LOG_INF("Admin request to kill PID: " << pid);
    const AdminModel& model = handler.getAdmin().getModel();
    if (model.getDocumentPids().count(pid) == 0)
    {
        LOG_WRN("Invalid PID to kill (not a document pid)");
        return;
    }
    // The model's pid may be stale: only a live kit of our forkit is signalled.
    if (!ProcNames::isOurKit("/proc", pid, model.getForKitPid()))
    {
        LOG_WRN("Invalid PID to kill (not a kit of ours): " << pid);
        return;
    }
    SigUtil::killChild(pid, SIGKILL);
}

bool runModelCommand(AdminSocketHandler& handler, const StringVector& tokens)
{
    const std::size_t count = tokens.size();
    if (isModelQuery(tokens))
        answerQuery(handler, tokens[0]);
    else if (tokens.equals(0, "history"))
        handler.sendTextFrame("{ \"History\": " + handler.getAdmin().getModel().getAllHistory()
                              + "}");
    else if (tokens.equals(0, "version"))
    {
        handler.sendTextFrame("zorvserver " + Util::getVersionJSON());
        handler.sendTextFrame("cvkitversion " + ZORVWSD::getCVKitVersion());
    }
    else if (tokens.equals(0, "subscribe") && count >= 2)
        subscribe(handler, tokens, true);
    else if (tokens.equals(0, "unsubscribe") && count >= 2)
        subscribe(handler, tokens, false);
    else if (tokens.equals(0, "sent_bytes"))
        handler.sendTextFrame("sent_bytes "
                              + std::to_string(handler.getAdmin().getModel().getSentBytesTotal()
                                               / 1024));
    else if (tokens.equals(0, "recv_bytes"))
        handler.sendTextFrame("recv_bytes "
                              + std::to_string(handler.getAdmin().getModel().getRecvBytesTotal()
                                               / 1024));
    else if (tokens.equals(0, "uptime"))
        answerUptime(handler);
    else if (tokens.equals(0, "kill") && count == 2)
        kill(handler, tokens[1]);
    else if (tokens.equals(0, "shutdown"))
    {
        LOG_INF("Shutdown requested by admin.");
        SigUtil::requestShutdown();
    }
    else
        return false;
    return true;
}
} // namespace

namespace AdminCommands
{
bool parseInt(const std::string& text, int& value, std::string& failure)
{
    try
    {
        value = std::stoi(text);
        return true;
    }
    catch (const std::invalid_argument&)
    {
        failure = "invalid argument";
    }
    catch (const std::out_of_range&)
    {
        failure = "out of range";
    }
    return false;
}

void run(AdminSocketHandler& handler, const StringVector& tokens, const std::string& line)
{
    handler.getAdmin().getModel().assertCorrectThread();
    if (runModelCommand(handler, tokens))
        return;
    std::cerr << "未知指令:\"" << AdminIntake::loggable(line) << "\"\n";
}
} // namespace AdminCommands
