// What identifies one content of a jailed document: its modification time at the file
// system's full resolution and its size.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Thread: any; a value.
struct JailedFileState
{
    /// The epoch when unknown.
    std::chrono::system_clock::time_point modified;
    /// -1 when unknown (never equal to a read state).
    std::int64_t size = -1;

    /// The file's state; unknown when it cannot be examined.
    static JailedFileState read(const std::string& path);

    bool isKnown() const { return size >= 0; }

    /// Two known states of the same content; an unknown state equals nothing.
    bool sameAs(const JailedFileState& other) const
    {
        return isKnown() && other.isKnown() && modified == other.modified && size == other.size;
    }
};
