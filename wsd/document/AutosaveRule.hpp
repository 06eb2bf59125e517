// When a modified document is saved by the broker on its own: after a quiet spell, or when the
// last save is old enough, and not while failed uploads of such saves hold it back.
#pragma once

#include <chrono>

namespace AutosaveRule
{
/// True when the idle duration is above 0 and reached by the inactivity, or the autosave
/// duration is above 0 and reached by the time since the last save.
bool timedSaveDue(std::chrono::milliseconds inactivity, std::chrono::milliseconds sinceLastSave,
                  std::chrono::milliseconds idleDuration, std::chrono::milliseconds autosaveDuration);

/// The longest wait after failed uploads of timed saves.
constexpr std::chrono::seconds MaxUploadBackoff{ 600 };

/// The wait after failures failed uploads of timed saves in a row, so that a host that does not
/// answer is not asked again at once (each upload holds the document's thread): none for 0,
/// then the idle duration (30 s when idle saves are off), doubling with each further failure,
/// at most MaxUploadBackoff.
std::chrono::milliseconds uploadBackoff(unsigned failures, std::chrono::milliseconds idleDuration);

/// Whether a timed save may go, sinceFailure after the last of failures failed uploads.
bool backoffOver(unsigned failures, std::chrono::milliseconds sinceFailure,
                 std::chrono::milliseconds idleDuration);
} // namespace AutosaveRule
