/*
 * Loads the web client's files into memory at start-up and hands out their raw or gzip content by
 * request path. initialize walks the client's directory and then the optional welcome directory,
 * and both fill the same map. The getters return references into that map, so entries must not be
 * changed or removed once requests are being served.
 */
#include "FileServer.hpp"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <zlib.h>

#include "Log.hpp"
#include "ZORVWSD.hpp"

std::map<std::string, std::pair<std::string, std::string>> FileServerRequestHandler::FileHash;

namespace
{
/// The whole text as one gzip stream; empty for empty input.
std::string gzip(const std::string& raw)
{
    if (raw.empty())
        return std::string();

    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own format.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return std::string();

    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    std::string out(deflateBound(&zs, raw.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    // Any other result means an incomplete stream, which is dropped rather than cached.
    return rc == Z_STREAM_END ? out : std::string();
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

void FileServerRequestHandler::initialize()
{
    // Each directory has its own handler, so a failure in the first does not keep the welcome
    // pages from loading.
    try
    {
        readDirToHash(ZORVWSD::FileServerRoot, "/vistrel/dist", "");
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Failed to read from directory " << ZORVWSD::FileServerRoot << ": " << exc.what());
    }

    if (!ZORVWSD::WelcomeFilesRoot.empty())
    {
        try
        {
            // The prefix moves these files below the client's tree: "/welcome.html" in the welcome
            // root gets the key "/vistrel/dist/welcome/welcome.html".
            readDirToHash(ZORVWSD::WelcomeFilesRoot, "", "/vistrel/dist/welcome");
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Failed to read from directory " << ZORVWSD::WelcomeFilesRoot << ": "
                                                     << exc.what());
        }
    }
}

void FileServerRequestHandler::readDirToHash(const std::string& basePath,
                                             const std::string& relPath,
                                             const std::string& keyPrefix)
{
    DIR* dir = ::opendir((basePath + relPath).c_str());
    if (!dir)
        return;

    std::size_t count = 0;
    std::string names;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        // Besides hidden files this skips "." and "..", without which the recursion would not end.
        if (name.empty() || name[0] == '.')
            continue;

        const std::string rel = relPath + '/' + name;
        struct stat st;
        // stat follows symbolic links, so a linked file is cached under the link's name. An entry
        // that cannot be examined is skipped.
        if (::stat((basePath + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            readDirToHash(basePath, rel, keyPrefix);
        else if (S_ISREG(st.st_mode))
        {
            ++count;
            names += name + ' ';
            const std::string key = keyPrefix + rel;
            // The first file read under a key wins. As initialize reads the client's directory
            // first, its own welcome files take precedence over those of the welcome root.
            if (FileHash.find(key) == FileHash.end())
            {
                std::string raw = readWholeFile(basePath + rel);
                std::string compressed = gzip(raw);
                FileHash.emplace(key, std::make_pair(std::move(raw), std::move(compressed)));
            }
        }
    }
    ::closedir(dir);

    if (count > 0)
        LOG_TRC("Pre-read " << count << " file(s) from directory: " << basePath << relPath << ": "
                            << names);
}

const std::string& FileServerRequestHandler::getUncompressedFile(const std::string& path)
{
    // It has to be static because a reference to it is returned.
    static const std::string empty;
    const auto it = FileHash.find(path);
    return it == FileHash.end() ? empty : it->second.first;
}

const std::string& FileServerRequestHandler::getCompressedFile(const std::string& path)
{
    static const std::string empty;
    const auto it = FileHash.find(path);
    // An empty result can mean an unknown path, an empty file or a failed compression; the caller
    // cannot tell them apart.
    return it == FileHash.end() ? empty : it->second.second;
}
