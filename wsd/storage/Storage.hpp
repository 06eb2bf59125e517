// Storage back ends: the settings start-up reads for them. The back ends themselves come later.
#pragma once

#include <string>

#include "RegexListMatcher.hpp"

// Thread: configured at start-up by the main thread, then only read.
class StorageBase
{
public:
    virtual ~StorageBase() = default;

    /// Reads the storage settings once, on the main thread during start-up.
    static void initialize();

    static bool FilesystemEnabled;
    static bool WopiEnabled;
    /// WOPI hosts: allowed or blocked texts or expressions; nothing is allowed by default.
    static Util::RegexListMatcher WopiHosts;
};
