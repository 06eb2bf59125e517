/*
 * Decides which paths a mount may come from and go onto. load fills three roots with the built-in
 * values, lets a config file beside the running program replace them, then resolves each one. The
 * is... tests compare a path with those roots as plain text, so load must come first and the path
 * must already be resolved. An empty root matches nothing, which is how an unresolvable root ends
 * up refusing every path.
 */
#include "MountRoots.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr const char* ConfigName = "sorvanemount.conf";

std::string programDirectory()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return std::string();
    const std::string self(buffer, length);
    const std::size_t slash = self.rfind('/');
    // "/opt/bin/tool" gives "/opt/bin"; for "/tool" the slash is at 0 and is kept, giving "/"
    // rather than an empty string.
    return slash == std::string::npos ? std::string() : self.substr(0, slash == 0 ? 1 : slash);
}

bool isRootsAlone(const struct stat& st)
{
    // Mode 0644 passes; 0664 fails, as its group write bit survives the mask.
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

/// "key=path" lines; '#' starts a comment line. Unknown keys are errors, so a typing mistake
/// does not quietly leave a built-in root in force.
bool readConfig(const std::string& path, MountRoots& roots, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
    {
        error = "cannot read [" + path + "]: " + std::strerror(errno);
        return false;
    }
    char line[PATH_MAX + 64];
    bool ok = true;
    while (ok && std::fgets(line, sizeof(line), file))
    {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        text = trimmed(text);
        if (text.empty() || text[0] == '#')
            continue;
        // Splits at the first '=', so a path may itself contain one. A line without '=' gets an
        // empty value and is refused below.
        const std::size_t equals = text.find('=');
        const std::string key = equals == std::string::npos ? text : trimmed(text.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : trimmed(text.substr(equals + 1));
        std::string* target = key == "systemplate" ? &roots.sysTemplate
                              : key == "cvtemplate" ? &roots.cvTemplate
                              : key == "childroot"  ? &roots.childRoot
                                                    : nullptr;
        // Values must be absolute, since a relative one would depend on the caller's working
        // directory. Roots set by earlier lines stay changed after a failure, so roots is not to
        // be used when load returns false.
        if (!target || value.empty() || value[0] != '/')
        {
            error = "bad line in [" + path + "]: " + text;
            ok = false;
        }
        else
            *target = value;
    }
    std::fclose(file);
    return ok;
}
} // namespace

std::string resolvedPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string result = real;
    std::free(real);
    return result;
}

bool MountRoots::load(MountRoots& roots, std::string& error)
{
    // Set first, so a key the file leaves out keeps its built-in root.
    roots.sysTemplate = SORVANEMOUNT_SYSTEMPLATE;
    roots.cvTemplate = SORVANEMOUNT_CVTEMPLATE;
    roots.childRoot = SORVANEMOUNT_CHILDROOT;

    const std::string dir = programDirectory();
    if (!dir.empty())
    {
        const std::string path = (dir == "/" ? dir : dir + '/') + ConfigName;
        struct stat file, parent;
        // lstat does not follow a link, so a symbolic link under this name fails the S_ISREG test.
        if (::lstat(path.c_str(), &file) == 0)
        {
            // The directory counts too: whoever can write to it can replace the file, whatever the
            // file's own mode.
            if (!S_ISREG(file.st_mode) || !isRootsAlone(file) ||
                ::stat(dir.c_str(), &parent) != 0 || !isRootsAlone(parent))
            {
                error = "[" + path + "] is not root's alone";
                return false;
            }
            if (!readConfig(path, roots, error))
                return false;
        }
    }

    // A root that does not exist (yet) admits nothing.
    for (std::string* root : { &roots.sysTemplate, &roots.cvTemplate, &roots.childRoot })
        *root = resolvedPath(*root);
    return true;
}

bool MountRoots::isAtOrBelow(const std::string& path, const std::string& root)
{
    // Without the empty checks an unresolved path would equal an unresolved root and be admitted.
    return !root.empty() && !path.empty() && (path == root || isBelow(path, root));
}

bool MountRoots::isBelow(const std::string& path, const std::string& root)
{
    if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    // The character after the prefix must be a slash: with root "/jails/a", "/jails/a/x" is below
    // it but "/jails/ab" is not. Root "/" ends in its own slash, so it needs the separate case.
    // The size test above keeps the index in range.
    return root == "/" || path[root.size()] == '/';
}

bool MountRoots::isMountSource(const std::string& resolved) const
{
    // A template itself may be a source, whereas the child root itself is no target.
    return isAtOrBelow(resolved, sysTemplate) || isAtOrBelow(resolved, cvTemplate);
}

bool MountRoots::isMountTarget(const std::string& resolved) const
{
    // A child root of "/" would put the whole system within reach.
    return childRoot != "/" && isBelow(resolved, childRoot);
}
