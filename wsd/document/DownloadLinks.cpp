#include "DownloadLinks.hpp"

#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/URI.h>

#include "Log.hpp"
#include "TreeRemover.hpp"

namespace
{
bool decode(const std::string& url, std::string& decoded)
{
    try
    {
        Poco::URI::decode(url, decoded);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

/// path lies strictly below directory.
bool isBelow(const std::string& path, const std::string& directory)
{
    return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0
           && path[directory.size()] == '/';
}

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
} // namespace

namespace DownloadLinks
{
std::string documentsDirectory(const std::string& jailRoot)
{
    const std::string root = realPath(jailRoot);
    const std::string docs = realPath(jailRoot + DocsDirectory);
    // The kit may have put a link anywhere below its jail, this directory included.
    return !root.empty() && docs == root + "/tmp/user/docs" ? docs : std::string();
}

bool isAcceptableUrl(const std::string& url)
{
    std::string decoded;
    if (url.empty() || !decode(url, decoded) || decoded.empty() || decoded[0] == '/'
        || decoded.find('\0') != std::string::npos || decoded.find("://") != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= decoded.size())
    {
        const std::size_t end = std::min(decoded.find('/', start), decoded.size());
        if (decoded.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

Target resolve(const std::string& jailRoot, const std::string& url,
               const std::string& documentDir)
{
    Target target;
    std::string decoded;
    if (!isAcceptableUrl(url) || !decode(url, decoded))
        return target;

    const std::string docs = documentsDirectory(jailRoot);
    if (docs.empty())
        return target;
    const std::string path = realPath(docs + '/' + decoded);
    struct stat st;
    if (path.empty() || !isBelow(path, docs) || ::lstat(path.c_str(), &st) != 0
        || !S_ISREG(st.st_mode))
        return target;

    const std::string document = realPath(documentDir);
    const std::string directory = parentOf(path);
    if (!document.empty() && (directory == document || isBelow(path, document)))
        return target;

    target.path = path;
    const bool ownDirectory = isBelow(directory, docs)
                              && (document.empty() || (directory != document
                                                       && !isBelow(document, directory)));
    target.removal = ownDirectory ? directory : path;
    return target;
}

bool remove(const Target& target)
{
    if (target.removal.empty())
        return true;
    const std::string parent = parentOf(target.removal);
    const int top = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0)
        return false;
    const DirFd held(top);
    TreeRemover remover(top, parent);
    const bool removed = remover.removeEntry(target.removal.substr(parent.size() + 1));
    if (!removed)
        LOG_WRN("Download: something stayed of " << target.removal);
    return removed;
}
} // namespace DownloadLinks
