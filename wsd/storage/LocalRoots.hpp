// The directories that local documents must lie below ("storage.filesystem.root[N]"): a
// document's real path, after decoding and resolving every link, is checked against them.
#pragma once

#include <string>
#include <vector>

namespace Poco
{
class URI;
} // namespace Poco

// Thread: any; a value (the server's is set at start-up, then only read).
class LocalRoots
{
public:
    /// No roots: every path is admitted.
    LocalRoots() = default;
    /// The roots as configured; each is resolved now (links, "..", a relative one against the
    /// working directory), and one that does not resolve to a directory admits nothing.
    explicit LocalRoots(const std::vector<std::string>& roots);

    /// Whether any root was given: then only files below them are admitted.
    bool isSet() const { return _set; }
    /// The resolved roots.
    const std::vector<std::string>& directories() const { return _directories; }

    /// The path to open for the URI: without roots its decoded path as it is; with roots the
    /// real path of the file it names (a relative one against the working directory) when that
    /// lies strictly below a root, else empty (also when the file does not exist).
    std::string admit(const Poco::URI& uri) const;

    /// Whether a real path lies strictly below a real directory, element by element.
    static bool isBelow(const std::string& realPath, const std::string& realDirectory);

    /// The real path, or empty when it cannot be resolved.
    static std::string realPath(const std::string& path);

private:
    bool _set = false;
    std::vector<std::string> _directories;
};
