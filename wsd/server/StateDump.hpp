// The plain-text report of the server's state written on SIGUSR1.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

/// Writes the state report to standard error (and to the trace log); the accept thread runs it
/// when SIGUSR1 asked for it.
void dump_state();

namespace StateDump
{

/// The counters and names of the report's header that live outside the server's settings.
// Thread: the dumping thread; a value.
struct Counts
{
    std::string masterLocation;
    std::size_t newChildren = 0;
    int outstandingForks = 0;
    int childSpawnTimeoutMs = 0;
    std::size_t docBrokers = 0;
    std::size_t convertToBrokers = 0;
};

/// The header block: version, settings and counters, one "label: value" per line.
void writeHeader(std::ostream& os, const Counts& counts);
} // namespace StateDump
