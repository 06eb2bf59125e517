#include "LocalRoots.hpp"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <Poco/URI.h>

#include "Log.hpp"

LocalRoots::LocalRoots(const std::vector<std::string>& roots)
{
    for (const std::string& root : roots)
    {
        if (root.empty())
            continue;
        _set = true;
        const std::string real = realPath(root);
        struct stat st;
        if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            LOG_WRN("Local document root [" << root << "] is no directory; nothing below it opens.");
            continue;
        }
        LOG_INF("Local documents may be opened below [" << real << "].");
        _directories.push_back(real);
    }
}

std::string LocalRoots::admit(const Poco::URI& uri) const
{
    if (!_set)
        return uri.getPath();
    const std::string real = realPath(uri.getPath());
    if (real.empty())
        return std::string();
    for (const std::string& directory : _directories)
        if (isBelow(real, directory))
            return real;
    return std::string();
}

bool LocalRoots::isBelow(const std::string& realPath, const std::string& realDirectory)
{
    // "/" has its separator already; any other directory needs one after its name, so that
    // "/a/bc" is not below "/a/b".
    const std::string prefix = realDirectory.empty() || realDirectory.back() == '/'
                                   ? realDirectory
                                   : realDirectory + '/';
    return !prefix.empty() && realPath.size() > prefix.size()
           && realPath.compare(0, prefix.size(), prefix) == 0;
}

std::string LocalRoots::realPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::string();
    return resolved;
}
