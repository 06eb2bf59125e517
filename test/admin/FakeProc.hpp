// A /proc tree of made-up processes: each with its comm and the stat line naming its parent.
#pragma once

#include <string>

#include "../support/TempDir.hpp"

class FakeProc
{
public:
    /// A process with user and system time in clock ticks, threads and resident pages.
    void add(int pid, const std::string& comm, int parentPid, unsigned userTicks = 0,
             unsigned systemTicks = 0, unsigned threads = 1, unsigned residentPages = 0)
    {
        const std::string dir = std::to_string(pid) + '/';
        _root.write(dir + "comm", comm + '\n');
        _root.write(dir + "stat",
                    std::to_string(pid) + " (" + comm + ") S " + std::to_string(parentPid)
                        + " 1 1 0 -1 4194560 0 0 0 0 " + std::to_string(userTicks) + ' '
                        + std::to_string(systemTicks) + " 0 0 20 0 " + std::to_string(threads)
                        + " 0 0 0 " + std::to_string(residentPages) + '\n');
    }

    const std::string& path() const { return _root.path(); }

private:
    TempDir _root;
};
