// The kits the server has seen, with their jails, until each is known to be gone: kits are the
// forkit's children, so the server cannot wait for them, yet their jails may go only after them.
#pragma once

#include <chrono>
#include <set>
#include <string>

/// Process-wide; every member is guarded by one mutex of its own (taken by the prisoner poll
/// and by the shutdown).
class KitProcesses
{
public:
    /// A kit that connected, in its jail; kits that are gone meanwhile are forgotten.
    static void add(int pid, const std::string& jailId);

    /// Holds the forkit still, so that it forks no more kits, and adds its children: kits that
    /// have not connected (yet, or at all) have jails too.
    static void addChildrenOf(int forKitPid);

    /// Stops every kit still running: SIGTERM, then SIGKILL to those still there after grace;
    /// waits up to grace after each signal until they are gone, and forgets them. Returns the
    /// jail ids of kits that did not go, whose jails must stay.
    static std::set<std::string> stopAll(std::chrono::milliseconds grace);
};
