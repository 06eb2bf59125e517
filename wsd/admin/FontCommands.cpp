#include "FontCommands.hpp"

#include <sys/wait.h>

#include <chrono>

#include <Poco/URI.h>

#include "Admin.hpp"
#include "AdminSocketHandler.hpp"
#include "FontFiles.hpp"
#include "Log.hpp"
#include "ReceiveFile.hpp"
#include "SpawnUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// A font cache that takes longer is taken as hung: the admin thread waits for it.
constexpr std::chrono::seconds FontCacheLimit(600);

void logFontCacheEnd(int status, bool killed)
{
    if (killed)
        LOG_ERR("fc-cache killed after " << FontCacheLimit.count() << " s");
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        LOG_INF("fc-cache exited with status 0");
    else if (WIFEXITED(status))
        LOG_WRN("fc-cache exited with status " << WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        LOG_WRN("fc-cache ended by signal " << WTERMSIG(status));
}

/// Installs the current upload; it is consumed once installed, and stays for another command
/// when it is no font or a copy fails.
void answerInstall(AdminSocketHandler& handler)
{
    ReceiveFile& receiver = handler.getFileReceiver();
    try
    {
        const std::string answer
            = FontCommands::installFont(receiver.getFilePath(), receiver.getFileName());
        if (answer == "installFontSuccess")
            receiver.deleteWorkDir();
        handler.sendTextFrame(answer);
    }
    catch (const std::system_error& exc)
    {
        LOG_ERR("installFont: " << exc.what());
    }
}

void answerDelete(AdminSocketHandler& handler, const std::string& encodedName)
{
    try
    {
        handler.sendTextFrame(FontCommands::deleteFont(encodedName));
    }
    catch (const std::system_error& exc)
    {
        LOG_ERR("deleteFont: " << exc.what());
    }
}
} // namespace

namespace FontCommands
{
bool run(AdminSocketHandler& handler, const StringVector& tokens)
{
    handler.getAdmin().getModel().assertCorrectThread();
    const std::size_t count = tokens.size();
    if (tokens.equals(0, "getFontlist") && count == 1)
        handler.sendTextFrame("fontList: " + FontFiles::listJson(FontFiles::directory()));
    else if (tokens.equals(0, "installFont") && count == 1)
        answerInstall(handler);
    else if (tokens.equals(0, "deleteFont") && count == 2)
        answerDelete(handler, tokens[1]);
    else if (tokens.equals(0, "makeFontCache") && count == 1)
        makeFontCache();
    else
        return false;
    return true;
}

std::vector<std::string> directories()
{
    return { FontFiles::directory(), FontFiles::templateDirectory(ZORVWSD::SysTemplate) };
}

std::string installFont(const std::string& source, const std::string& name)
{
    if (!FontFiles::isSafeName(name) || !FontFiles::isReadable(source))
    {
        LOG_WRN("installFont: the upload is no font fontconfig can read");
        return "installFontFail";
    }
    FontFiles::install(source, name, directories());
    return "installFontSuccess";
}

std::string deleteFont(const std::string& encodedName)
{
    std::string name;
    try
    {
        Poco::URI::decode(encodedName, name);
    }
    catch (const Poco::Exception&)
    {
        LOG_WRN("deleteFont: the name is no URI-encoded text");
        return "deleteFontFail";
    }
    if (!FontFiles::remove(name, directories()))
    {
        std::string shown;
        Poco::URI::encode(name.substr(0, 200), "%", shown);
        LOG_WRN("deleteFont: refused name " << shown);
        return "deleteFontFail";
    }
    return "deleteFontSuccess";
}

void makeFontCache()
{
    const std::string directory = FontFiles::directory();
    int pid = -1;
    try
    {
        pid = Util::spawnProcess("fc-cache", Util::toStringVector({ "-f", directory }));
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("fc-cache not started: " << exc.what());
        return;
    }

    int status = 0;
    const Util::ChildWait end = Util::waitForChild(pid, FontCacheLimit, status);
    if (end == Util::ChildWait::Lost)
    {
        LOG_ERR("fc-cache (pid " << pid << ") could not be waited for");
        return;
    }
    logFontCacheEnd(status, end == Util::ChildWait::Killed);
}
} // namespace FontCommands
