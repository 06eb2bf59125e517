#include "AdminCommands.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Admin.hpp"
#include "AdminIntake.hpp"
#include "AdminSocketHandler.hpp"
#include "ConfigCommands.hpp"
#include "FontCommands.hpp"
#include "Log.hpp"
#include "MonitorAccess.hpp"
#include "OutsideText.hpp"
#include "ProcNames.hpp"
#include "SigUtil.hpp"
#include "TlsCommands.hpp"
#include "UploadCommands.hpp"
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

std::string settingsLine(Admin& admin)
{
    const AdminModel& model = admin.getModel();
    const PerDocumentLimits limits = admin.defaultLimits();
    std::string line = "settings ";
    const auto item = [&line](const char* name, const std::string& value)
    { line += std::string(name) + '=' + value + ' '; };
    item("mem_stats_size", model.query("mem_stats_size"));
    item("mem_stats_interval", std::to_string(admin.getMemStatsInterval()));
    item("cpu_stats_size", model.query("cpu_stats_size"));
    item("cpu_stats_interval", std::to_string(admin.getCpuStatsInterval()));
    item("net_stats_size", model.query("net_stats_size"));
    item("net_stats_interval", std::to_string(admin.getNetStatsInterval()));
    item("limit_virt_mem_mb", std::to_string(limits.limit_virt_mem_mb));
    item("limit_stack_mem_kb", std::to_string(limits.limit_stack_mem_kb));
    item("limit_file_size_mb", std::to_string(limits.limit_file_size_mb));
    item("limit_num_open_files", std::to_string(limits.limit_num_open_files));
    return line;
}

void setLimit(Admin& admin, const std::string& name, int value)
{
    PerDocumentLimits limits = admin.defaultLimits();
    // A negative value is stored as its two's complement, as the limits are unsigned.
    const uint64_t stored = static_cast<uint64_t>(static_cast<int64_t>(value));
    if (name == "limit_virt_mem_mb")
        limits.limit_virt_mem_mb = stored;
    else if (name == "limit_stack_mem_kb")
        limits.limit_stack_mem_kb = stored;
    else if (name == "limit_file_size_mb")
        limits.limit_file_size_mb = stored;
    else if (name == "limit_num_open_files")
        limits.limit_num_open_files = stored;
    else
        LOG_ERR("Unknown limit: " << name);
    admin.getModel().notify("settings " + name + '=' + std::to_string(value));
    admin.setDefaultLimits(limits, true);
}

/// One "name=value" of "set"; false when the value is no number, which ends the command.
bool setOne(Admin& admin, const std::string& token)
{
    const StringVector parts = Util::tokenize(token, '=');
    const std::string name = parts.size() > 0 ? parts[0] : std::string();
    const std::string text = parts.size() > 1 ? parts[1] : std::string();
    int value = 0;
    std::string failure;
    if (!AdminCommands::parseInt(text, value, failure))
    {
        LOG_WRN("Invalid setting value: " << text << " for " << name);
        return false;
    }

    AdminModel& model = admin.getModel();
    if (name == "mem_stats_size")
    {
        if (model.query(name) != std::to_string(value))
            model.setMemStatsSize(value);
    }
    else if (name == "cpu_stats_size")
    {
        if (model.query(name) != std::to_string(value))
            model.setCpuStatsSize(value);
    }
    else if (name == "mem_stats_interval")
    {
        if (value != admin.getMemStatsInterval())
        {
            admin.rescheduleMemTimer(static_cast<unsigned>(value));
            model.clearMemStats();
            model.notify("settings mem_stats_interval="
                         + std::to_string(admin.getMemStatsInterval()));
        }
    }
    else if (name == "cpu_stats_interval")
    {
        if (value != admin.getCpuStatsInterval())
        {
            admin.rescheduleCpuTimer(static_cast<unsigned>(value));
            model.clearCpuStats();
            model.notify("settings cpu_stats_interval="
                         + std::to_string(admin.getCpuStatsInterval()));
        }
    }
    else if (name.compare(0, 6, "limit_") == 0)
        setLimit(admin, name, value);
    return true;
}

void updateLogLevels(AdminSocketHandler& handler, const StringVector& tokens)
{
    Admin& admin = handler.getAdmin();
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        const StringVector parts = Util::tokenize(tokens[i], '=');
        if (parts.size() == 2)
            admin.setChannelLogLevel(parts.equals(0, "?") ? std::string() : parts[0], parts[1]);
    }
    handler.sendTextFrame("channel_list " + admin.getChannelLogLevels());
}

bool runAdminCommand(AdminSocketHandler& handler, const StringVector& tokens)
{
    Admin& admin = handler.getAdmin();
    if (tokens.equals(0, "mem_consumed"))
        handler.sendTextFrame("mem_consumed " + std::to_string(admin.getTotalMemoryUsage()));
    else if (tokens.equals(0, "total_avail_mem"))
        handler.sendTextFrame("total_avail_mem " + std::to_string(admin.availableMemoryKb()));
    else if (tokens.equals(0, "log_lines"))
        handler.sendTextFrame("log_lines " + admin.getLogLines());
    else if (tokens.equals(0, "settings"))
        handler.sendTextFrame(settingsLine(admin));
    else if (tokens.equals(0, "channel_list"))
        handler.sendTextFrame("channel_list " + admin.getChannelLogLevels());
    else if (tokens.equals(0, "set") && tokens.size() >= 2)
    {
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (!setOne(admin, tokens[i]))
                break;
    }
    else if (tokens.equals(0, "update-log-levels") && tokens.size() >= 2)
        updateLogLevels(handler, tokens);
    else
        return false;
    return true;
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
    if (handler.isMonitoringOnly() && !MonitorAccess::isMonitoringCommand(tokens[0]))
    {
        LOG_WRN("Command of a monitor that may only watch not run: "
                << Util::outsideTextForLog(tokens[0]));
        return;
    }
    if (runModelCommand(handler, tokens) || runAdminCommand(handler, tokens)
        || UploadCommands::run(handler, tokens) || ConfigCommands::run(handler, tokens)
        || FontCommands::run(handler, tokens) || TlsCommands::run(handler, tokens))
        return;
    std::cerr << "未知指令:\"" << AdminIntake::loggable(line) << "\"\n";
}
} // namespace AdminCommands
