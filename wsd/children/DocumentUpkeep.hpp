// What the prisoner poll's housekeeping does to the open documents. The document room installs
// its registry's upkeep at start-up; without one, housekeeping leaves documents alone.
#pragma once

#include <cstddef>

// Thread: the prisoner poll; the implementation takes the registry's lock itself.
class DocumentUpkeep
{
public:
    virtual ~DocumentUpkeep() = default;

    /// Removes the brokers that are no longer alive; skips the pass when the registry is busy.
    virtual void cleanupDeadBrokers() = 0;
    /// The number of brokers, or false when the registry is busy; never waits.
    virtual bool tryCountBrokers(std::size_t& count) = 0;
};
