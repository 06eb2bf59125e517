/*
 * Looks up settings and keeps some of them for the life of the process in atomics that start at an
 * unread marker. Number and flag lookups go through readInt and readBool, which turn a
 * std::exception into the given default. The test setters store into the same variables, so a
 * value set before its first use is returned without the configuration being read.
 */
#include "BrokerSettings.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "ProcUtil.hpp"
#include "ZORVWSD.hpp"

namespace
{
/// An integer setting once read; below this no value has been read yet.
constexpr long long Unread = -9223372036854775807LL - 1;
std::atomic<long long> IdleTimeoutSecs{ Unread };
std::atomic<long long> IdleSaveMs{ Unread };
std::atomic<long long> AutosaveMs{ Unread };
/// -1 unread, else 0 or 1.
std::atomic<int> AlwaysSaveOnExit{ -1 };
std::atomic<long long> UploadRetryPauseMs{ 500 };

std::mutex RecoveryPathMutex;
/// Guarded by RecoveryPathMutex.
bool RecoveryPathRead = false;
/// Guarded by RecoveryPathMutex.
std::string RecoveryPath;

/// The value, read with read() on first use; concurrent first uses read the same value.
template <typename Read> long long onceRead(std::atomic<long long>& value, Read read)
{
    long long current = value;
    // Each stored value is an int, an int times 1000 or a test's value, so the lowest long long
    // stays free as the marker.
    if (current == Unread)
    {
        current = read();
        value = current;
    }
    return current;
}

std::chrono::milliseconds secondsSetting(std::atomic<long long>& value, const char* key, int def)
{
    return std::chrono::milliseconds(onceRead(
        value,
        [key, def]
        {
            const int secs = Util::isFuzzing() ? def : BrokerSettings::readInt(key, def);
            // Widened before multiplying: above 2147483 s the product no longer fits a 32-bit int.
            return static_cast<long long>(secs) * 1000;
        }));
}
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

std::chrono::milliseconds kitWaitLimit(std::chrono::milliseconds def)
{
    const int secs = readInt("per_document.limit_kit_wait_secs", -1);
    // The default of -1 falls into this branch, so an unset key gives def. 0 and 3600 are still
    // taken as configured.
    if (secs < 0 || secs > 3600)
        return def;
    return std::chrono::seconds(secs);
}

int idleTimeoutSecs()
{
    return static_cast<int>(
        onceRead(IdleTimeoutSecs, [] { return readInt("per_document.idle_timeout_secs", 3600); }));
}

bool autosaveEnabled()
{
    // The static is initialised once, even with concurrent first callers; a later change of the
    // environment has no effect.
    static const bool enabled = std::getenv("ZORV_NO_AUTOSAVE") == nullptr;
    return enabled;
}

bool alwaysSaveOnExit()
{
    int always = AlwaysSaveOnExit;
    if (always < 0)
    {
        // When fuzzing, the && stops before the configuration is asked, and false is stored as 0.
        always = !Util::isFuzzing() && readBool("per_document.always_save_on_exit", false);
        AlwaysSaveOnExit = always;
    }
    return always != 0;
}

bool dontSaveIfUnmodifiedOnExit()
{
    return !alwaysSaveOnExit();
}

std::chrono::milliseconds idleSaveDuration()
{
    return secondsSetting(IdleSaveMs, "per_document.idlesave_duration_secs", 30);
}

std::chrono::milliseconds autosaveDuration()
{
    return secondsSetting(AutosaveMs, "per_document.autosave_duration_secs", 300);
}

std::string recoveryPath()
{
    std::lock_guard<std::mutex> lock(RecoveryPathMutex);
    if (!RecoveryPathRead)
    {
        // Set before the lookup, so a lookup that throws counts as read too and later calls keep
        // the default without trying again.
        RecoveryPathRead = true;
        RecoveryPath = "recovery";
        try
        {
            const std::string path = ZORVWSD::getPathFromConfig("per_document.recovery_path");
            if (!path.empty())
                RecoveryPath = path;
        }
        catch (const std::exception&)
        {
            // Not configured, or no application: the default stands.
        }
    }
    // The copy is made while the lock is still held, so no caller refers to the guarded string.
    return RecoveryPath;
}

std::chrono::milliseconds uploadRetryPause()
{
    return std::chrono::milliseconds(UploadRetryPauseMs.load());
}

void setIdleTimeoutSecsForTest(int secs)
{
    IdleTimeoutSecs = secs;
}

void setSaveDurationsForTest(std::chrono::milliseconds idleSave, std::chrono::milliseconds autosave)
{
    // Stored as milliseconds without the conversion in secondsSetting, so a test can use durations
    // below a second.
    IdleSaveMs = idleSave.count();
    AutosaveMs = autosave.count();
}

void setAlwaysSaveOnExitForTest(bool always)
{
    AlwaysSaveOnExit = always ? 1 : 0;
}

void setRecoveryPathForTest(const std::string& path)
{
    std::lock_guard<std::mutex> lock(RecoveryPathMutex);
    RecoveryPathRead = true;
    RecoveryPath = path;
}

void setUploadRetryPauseForTest(std::chrono::milliseconds pause)
{
    UploadRetryPauseMs = pause.count();
}
} // namespace BrokerSettings
