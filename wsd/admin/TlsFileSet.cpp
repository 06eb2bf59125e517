#include "TlsFileSet.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtil.hpp"
#include "Log.hpp"
#include "TlsFileCheck.hpp"

namespace
{
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

/// One kind of file: its configured path and whether a replacement is parked.
struct Parked
{
    std::string path;
    bool parked;
};

/// The renames done so far, undone in reverse order when a later one fails.
class Journal
{
public:
    bool move(const std::string& from, const std::string& to)
    {
        if (::rename(from.c_str(), to.c_str()) != 0)
        {
            LOG_ERR("Cannot move TLS file " << from << " to " << to << ": "
                                            << std::generic_category().message(errno));
            return false;
        }
        _done.emplace_back(from, to);
        return true;
    }

    void undo()
    {
        for (auto it = _done.rbegin(); it != _done.rend(); ++it)
            if (::rename(it->second.c_str(), it->first.c_str()) != 0)
                LOG_ERR("Cannot move TLS file " << it->second << " back to " << it->first << ": "
                                                << std::generic_category().message(errno));
        _done.clear();
    }

private:
    std::vector<std::pair<std::string, std::string>> _done;
};

/// Moves P to P.bak and P.new to P, keeping the older backup aside until the whole set is in.
bool replaceOne(Journal& journal, const std::string& path)
{
    const std::string backup = path + ".bak";
    if (exists(backup) && !journal.move(backup, backup + '~'))
        return false;
    if (exists(path) && !journal.move(path, backup))
        return false;
    return journal.move(path + ".new", path);
}

/// The file the server would read for the kind after the replacement; empty when none is
/// configured. A configured file must be there: the server does not start without it.
std::string resulting(const Parked& kind)
{
    return kind.parked ? kind.path + ".new" : kind.path;
}
} // namespace

namespace TlsFileSet
{
void park(const std::string& from, const std::string& to, mode_t mode)
{
    FileUtil::copyDurably(from, to, mode);
    ::unlink(from.c_str());
}

void removeParked(const TlsPaths& paths)
{
    for (const std::string* path : { &paths.cert, &paths.key, &paths.ca })
        if (!path->empty())
            std::filesystem::remove(*path + ".new");
    if (!paths.key.empty())
        std::filesystem::remove(paths.key + ".password");
}

Replacement replaceParked(const TlsPaths& paths, const std::string& password)
{
    std::vector<Parked> kinds;
    for (const std::string* path : { &paths.cert, &paths.key, &paths.ca })
        kinds.push_back({ *path, !path->empty() && exists(*path + ".new") });
    if (!kinds[0].parked && !kinds[1].parked && !kinds[2].parked)
        return Replacement::Nothing;

    const std::string mismatch = TlsFileCheck::setMismatch(resulting(kinds[0]),
                                                           resulting(kinds[1]), password,
                                                           resulting(kinds[2]));
    if (!mismatch.empty())
    {
        LOG_WRN("The parked TLS files are not put in place: " << mismatch);
        return Replacement::Mismatch;
    }

    if (kinds[1].parked)
        ::chmod((paths.key + ".new").c_str(), KeyMode);

    Journal journal;
    std::vector<std::string> moved;
    for (const Parked& kind : kinds)
    {
        // One file may be configured for two kinds (a certificate that is its own CA).
        if (!kind.parked || std::find(moved.begin(), moved.end(), kind.path) != moved.end())
            continue;
        if (!replaceOne(journal, kind.path))
        {
            journal.undo();
            return Replacement::Failed;
        }
        moved.push_back(kind.path);
    }
    for (const std::string& path : moved)
        ::unlink((path + ".bak~").c_str());
    return Replacement::Replaced;
}
} // namespace TlsFileSet
