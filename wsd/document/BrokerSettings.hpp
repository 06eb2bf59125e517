// The settings a broker's loop reads: from the configuration when there is one, else defaults.
#pragma once

#include <string>

namespace BrokerSettings
{
/// The configured integer, or the default when unset or when no configuration is loaded.
int readInt(const std::string& key, int def);
bool readBool(const std::string& key, bool def);

/// "per_document.limit_load_secs" (100); -1 when "PAUSEFORDEBUGGER" is set. Read per broker.
int loadLimitSecs();
/// "per_document.idle_timeout_secs" (3600), read once per process.
int idleTimeoutSecs();
/// True unless "ZORV_NO_AUTOSAVE" is set; read once per process.
bool autosaveEnabled();
/// Not "per_document.always_save_on_exit" (false); read once per process.
bool dontSaveIfUnmodifiedOnExit();

/// Tests: replaces the once-read idle time-out.
void setIdleTimeoutSecsForTest(int secs);
} // namespace BrokerSettings
