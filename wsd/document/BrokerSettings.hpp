// The settings a broker's loop reads: from the configuration when there is one, else defaults.
#pragma once

#include <chrono>
#include <string>

namespace BrokerSettings
{
/// The configured integer, or the default when unset or when no configuration is loaded.
int readInt(const std::string& key, int def);
bool readBool(const std::string& key, bool def);

/// "per_document.limit_load_secs" (100); -1 when "PAUSEFORDEBUGGER" is set. Read per broker.
int loadLimitSecs();
/// "per_document.limit_kit_wait_secs" (no built-in default: the given limit) in milliseconds;
/// a value below 0 or above an hour is the given limit too. Read per broker.
std::chrono::milliseconds kitWaitLimit(std::chrono::milliseconds def);
/// "per_document.idle_timeout_secs" (3600), read once per process.
int idleTimeoutSecs();
/// True unless "ZORV_NO_AUTOSAVE" is set; read once per process.
bool autosaveEnabled();
/// Not "per_document.always_save_on_exit" (false); read once per process.
bool dontSaveIfUnmodifiedOnExit();
/// "per_document.always_save_on_exit" (false); read once per process.
bool alwaysSaveOnExit();

/// "per_document.idlesave_duration_secs" (30) in milliseconds; 0 or less: no idle save.
std::chrono::milliseconds idleSaveDuration();
/// "per_document.autosave_duration_secs" (300) in milliseconds; 0 or less: no periodic save.
std::chrono::milliseconds autosaveDuration();

/// "per_document.recovery_path" ("recovery"), resolved like the other configured paths; where
/// a document whose upload failed for good leaves its recovery copy. Read once per process.
std::string recoveryPath();

/// The pause between two attempts of a final upload.
std::chrono::milliseconds uploadRetryPause();

/// Tests: replace the once-read values.
void setIdleTimeoutSecsForTest(int secs);
void setSaveDurationsForTest(std::chrono::milliseconds idleSave,
                             std::chrono::milliseconds autosave);
void setAlwaysSaveOnExitForTest(bool always);
void setRecoveryPathForTest(const std::string& path);
void setUploadRetryPauseForTest(std::chrono::milliseconds pause);
} // namespace BrokerSettings
