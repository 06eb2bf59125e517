// A cap on bytes that connections buffer for input not yet complete, shared by many
// connections; the server installs its own for its client connections.
#pragma once

#include <cstdint>

// Thread: any; implementations are safe for concurrent use.
class InputBudget
{
public:
    virtual ~InputBudget() = default;

    /// Takes bytes from the cap; false, with nothing taken, when the total would pass it.
    virtual bool take(uint64_t bytes) = 0;
    /// Gives back bytes taken.
    virtual void give(uint64_t bytes) = 0;
    /// What is left under the cap.
    virtual uint64_t room() const = 0;
};
