/*
 * Decides when a timed save is due, and how long failed uploads hold the next one back.
 */
#include "AutosaveRule.hpp"

namespace AutosaveRule
{
bool timedSaveDue(std::chrono::milliseconds inactivity, std::chrono::milliseconds sinceLastSave,
                  std::chrono::milliseconds idleDuration, std::chrono::milliseconds autosaveDuration)
{
    const std::chrono::milliseconds off{ 0 };
    return (idleDuration > off && inactivity >= idleDuration) ||
           (autosaveDuration > off && sinceLastSave >= autosaveDuration);
}

std::chrono::milliseconds uploadBackoff(unsigned failures, std::chrono::milliseconds idleDuration)
{
    const std::chrono::milliseconds most = MaxUploadBackoff;
    if (failures == 0)
        return std::chrono::milliseconds(0);
    std::chrono::milliseconds wait
        = idleDuration > std::chrono::milliseconds(0) ? idleDuration : std::chrono::seconds(30);
    // With 30 s idle the waits run 30, 60, 120, 240, 480, and the sixth, 960, is cut to 600.
    // Stopping once wait reaches most also keeps a large failure count from overflowing it.
    for (unsigned i = 1; i < failures && wait < most; ++i)
        wait *= 2;
    return wait < most ? wait : most;
}

bool backoffOver(unsigned failures, std::chrono::milliseconds sinceFailure,
                 std::chrono::milliseconds idleDuration)
{
    // Without failures the wait is 0, so a sinceFailure of 0 already passes.
    return sinceFailure >= uploadBackoff(failures, idleDuration);
}
} // namespace AutosaveRule
