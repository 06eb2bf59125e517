// Processes found by name below a /proc tree, and the test that a pid is still one of our kits.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace ProcNames
{
/// Names of kits: one holding a document, and a spare one.
extern const char* const KitPattern;
extern const char* const SpareKitPattern;

/// The first line of <procRoot>/<pid>/comm; false when it cannot be read.
bool readComm(const std::string& procRoot, int pid, std::string& comm);
/// The parent of pid from <procRoot>/<pid>/stat, 0 when unknown.
int readParentPid(const std::string& procRoot, int pid);
/// Whether <procRoot>/<pid> exists.
bool exists(const std::string& procRoot, int pid);

/// The number of processes whose whole comm line matches, -1 when procRoot cannot be listed;
/// when parentPid > 0, only children of parentPid count. Fills pids when given.
int getPidsFromProcName(const std::string& procRoot, const std::regex& pattern,
                        std::vector<int>* pids, int parentPid);

/// Whether pid may be signalled as a kit of ours: above 1, named as a kit, child of forKitPid.
/// A pid that is gone is not; check exists() first.
bool isOurKit(const std::string& procRoot, int pid, int forKitPid);
} // namespace ProcNames
