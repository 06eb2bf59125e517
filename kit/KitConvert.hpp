// The kit's conversions and downloads: "saveas" writes a deterministic output file (a header
// line naming the format and options, then the document's bytes), and switches make a load
// fail with a given kind, a save-as fail, or a download be registered after each load.
#pragma once

#include <string>
#include <vector>

#include "StringVector.hpp"

// Thread: the kit's single thread.
class KitConvert
{
public:
    /// The switches as the environment sets them.
    KitConvert();

    /// The answer to "saveas url=... format=... options=...": "saveas: url=<url> filename=<name>"
    /// once the file is written below the jail, else "error: cmd=saveas kind=...".
    std::string saveAs(const std::string& jailRoot, const std::string& documentBytes,
                       const StringVector& tokens) const;

    /// The output file's first line for a format and options.
    static std::string headerLine(const std::string& format, const std::string& options);

    /// Lines for the server after a load: the registered downloads, when switched on.
    std::vector<std::string> afterLoad(const std::string& jailRoot) const;

    /// The kind a load fails with when switched on; empty when loads succeed.
    const std::string& loadErrorKind() const { return _loadErrorKind; }

private:
    bool _saveAsFailure;
    std::string _loadErrorKind;
    /// Download id and URL, in the order they are registered.
    std::vector<std::pair<std::string, std::string>> _downloads;
};
