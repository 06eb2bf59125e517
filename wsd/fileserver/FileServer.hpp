// The static file server's in-memory cache of the web client's files. Serving, templating and
// admin logins come later.
#pragma once

#include <map>
#include <string>
#include <utility>

// Thread: FileHash is filled at start-up and cleared at the end by the main thread; read between.
class FileServerRequestHandler
{
public:
    /// Request path to (raw, gzip-compressed) content.
    static std::map<std::string, std::pair<std::string, std::string>> FileHash;

    /// Reads FileServerRoot/vistrel/dist and the welcome pages (when enabled) into FileHash.
    static void initialize();

    /// Reads basePath + relPath recursively, keying each file by keyPrefix + its relative path.
    static void readDirToHash(const std::string& basePath, const std::string& relPath,
                              const std::string& keyPrefix);

    /// The content of a cached file; empty when the path is not cached.
    static const std::string& getUncompressedFile(const std::string& path);
    static const std::string& getCompressedFile(const std::string& path);
};
