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
} // namespace AutosaveRule
