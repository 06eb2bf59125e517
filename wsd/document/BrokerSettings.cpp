#include "BrokerSettings.hpp"

#include <atomic>
#include <cstdlib>

#include "ZORVWSD.hpp"

namespace
{
/// The idle time-out once read; below this no value has been read yet.
constexpr int Unread = -2147483647 - 1;
std::atomic<int> IdleTimeoutSecs{ Unread };
} // namespace

namespace BrokerSettings
{
int readInt(const std::string& key, int def)
{
    try
    {
        return ZORVWSD::getConfigValue<int>(key, def);
    }
    catch (const std::exception&)
    {
        // No application (a unit test) or an unreadable value: the default stands.
        return def;
    }
}

bool readBool(const std::string& key, bool def)
{
    try
    {
        return ZORVWSD::getConfigValue<bool>(key, def);
    }
    catch (const std::exception&)
    {
        return def;
    }
}

int loadLimitSecs()
{
    if (std::getenv("PAUSEFORDEBUGGER"))
        return -1;
    return readInt("per_document.limit_load_secs", 100);
}

int idleTimeoutSecs()
{
    int secs = IdleTimeoutSecs;
    if (secs == Unread)
    {
        secs = readInt("per_document.idle_timeout_secs", 3600);
        IdleTimeoutSecs = secs;
    }
    return secs;
}

bool autosaveEnabled()
{
    static const bool enabled = std::getenv("ZORV_NO_AUTOSAVE") == nullptr;
    return enabled;
}

bool dontSaveIfUnmodifiedOnExit()
{
    static const bool dontSave = !readBool("per_document.always_save_on_exit", false);
    return dontSave;
}

void setIdleTimeoutSecsForTest(int secs)
{
    IdleTimeoutSecs = secs;
}
} // namespace BrokerSettings
