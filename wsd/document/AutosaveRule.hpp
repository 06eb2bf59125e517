// When a modified document is saved by the broker on its own: after a quiet spell, or when the
// last save is old enough.
#pragma once

#include <chrono>

namespace AutosaveRule
{
/// True when the idle duration is above 0 and reached by the inactivity, or the autosave
/// duration is above 0 and reached by the time since the last save.
bool timedSaveDue(std::chrono::milliseconds inactivity, std::chrono::milliseconds sinceLastSave,
                  std::chrono::milliseconds idleDuration, std::chrono::milliseconds autosaveDuration);
} // namespace AutosaveRule
