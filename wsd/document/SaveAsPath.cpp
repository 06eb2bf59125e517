/*
 * Decides whether a path named by the kit leads to a regular file inside the jail. resolve first
 * joins and screens the text of the path, then compares the link-free forms of root and file, and
 * checks the file type last. Any failed step returns at once with the joined path.
 */
#include "SaveAsPath.hpp"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace
{
bool hasParentSegment(const std::string& path)
{
    // An empty segment, as after the last slash of "a/", is legal here: start may equal the size.
    // Names such as "a..b" pass, since a segment must be exactly "..".
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

/// The path with every link resolved; empty when it does not exist.
std::string canonical(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                     &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

namespace SaveAsPath
{
Resolved resolve(const std::string& jailRoot, const std::string& kitPath, bool kitInJail)
{
    std::string joined = kitPath;
    if (kitInJail)
    {
        const std::string inside = !kitPath.empty() && kitPath[0] == '/' ? kitPath.substr(1)
                                                                          : kitPath;
        joined = jailRoot.empty() || jailRoot.back() == '/' ? jailRoot + inside
                                                            : jailRoot + '/' + inside;
    }

    // realpath reads a C string, so text behind a NUL would escape the check.
    if (kitPath.empty() || kitPath.find('\0') != std::string::npos || hasParentSegment(kitPath))
        return Resolved{ kitPath.empty() ? Verdict::Missing : Verdict::Outside, joined };

    const std::string root = canonical(jailRoot);
    if (root.empty())
        return Resolved{ Verdict::Missing, joined };

    const std::string real = canonical(joined);
    if (real.empty())
        return Resolved{ Verdict::Missing, joined };

    // The closing slash keeps root "/jail/1" from matching "/jail/10/x"; "/" already has it.
    const std::string prefix = root == "/" ? root : root + '/';
    if (real.compare(0, prefix.size(), prefix) != 0 || real.size() == prefix.size())
        return Resolved{ Verdict::Outside, joined };

    if (!isRegularFile(real))
        return Resolved{ Verdict::Missing, joined };

    return Resolved{ Verdict::Inside, real };
}
} // namespace SaveAsPath
