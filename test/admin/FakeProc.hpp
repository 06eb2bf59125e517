// A /proc tree of made-up processes: each with its comm and the stat line naming its parent.
#pragma once

#include <string>

#include "../support/TempDir.hpp"

class FakeProc
{
public:
    void add(int pid, const std::string& comm, int parentPid)
    {
        const std::string dir = std::to_string(pid) + '/';
        _root.write(dir + "comm", comm + '\n');
        _root.write(dir + "stat", std::to_string(pid) + " (" + comm + ") S "
                                      + std::to_string(parentPid) + " 1 1 0 -1 4194560 0 0\n");
    }

    const std::string& path() const { return _root.path(); }

private:
    TempDir _root;
};
