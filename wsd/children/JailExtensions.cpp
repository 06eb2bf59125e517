#include "JailExtensions.hpp"

#include <fstream>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include "Log.hpp"

namespace
{
std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + '/' + name;
}

bool isDirectory(const std::string& path)
{
    try
    {
        Poco::File file(path);
        return file.exists() && file.isDirectory();
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void copyEngineExtensions(const std::string& cvTemplate, const std::string& target)
{
    const std::string scanned = joinPath(cvTemplate, "share/extensions");
    LOG_DBG("Scan Marvello extensions: " << scanned);
    if (!isDirectory(scanned))
        return;

    for (Poco::DirectoryIterator it(scanned), end; it != end; ++it)
    {
        try
        {
            if (!it->isDirectory())
                continue;
            const std::string to = joinPath(target, it.name());
            LOG_DBG("Found Marvello extension: '" << it.name() << "' and copy to " << to);
            it->copyTo(to);
        }
        catch (const Poco::Exception& exc)
        {
            LOG_ERR("Failed to copy the extension [" << it.name() << "]: " << exc.displayText());
        }
    }
}

void unpackServerExtensions(const std::string& fileServerRoot, const std::string& target)
{
    const std::string scanned = joinPath(fileServerRoot, "extensions");
    LOG_DBG("Scan Quilix extensions: " << scanned);
    if (!isDirectory(scanned))
        return;

    for (Poco::DirectoryIterator it(scanned), end; it != end; ++it)
    {
        try
        {
            if (!it->isFile() || Poco::Path(it.name()).getExtension() != "oxt")
                continue;
            const std::string to = joinPath(target, it.name());
            LOG_DBG("Found Quilix extension: '" << it.name() << "' and extract to " << to);
            JailExtensions::unpackArchive(it->path(), to);
        }
        catch (const std::exception& exc)
        {
            LOG_ERR("Failed to unpack the extension [" << it.name() << "]: " << exc.what());
        }
    }
}
} // namespace

namespace JailExtensions
{
bool isSafeEntryName(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;

    // Either separator counts: an archive made elsewhere may use the other one.
    std::size_t start = 0;
    while (start <= name.size())
    {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part
            = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::size_t unpackArchive(const std::string& archivePath, const std::string& targetDir)
{
    std::ifstream in(archivePath, std::ios::binary);
    if (!in)
        throw Poco::OpenFileException("Cannot open the archive", archivePath);

    const Poco::Zip::ZipArchive archive(in);
    Poco::File(targetDir).createDirectories();

    std::size_t written = 0;
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it)
    {
        const std::string& name = it->first;
        if (!isSafeEntryName(name))
        {
            LOG_WRN("Refusing the entry [" << name << "] of the archive [" << archivePath
                                           << "]: it would leave the target directory.");
            continue;
        }

        const Poco::Path path(joinPath(targetDir, name));
        if (it->second.isDirectory())
        {
            Poco::File(path).createDirectories();
            continue;
        }

        Poco::File(path.parent()).createDirectories();
        in.clear();
        Poco::Zip::ZipInputStream data(in, it->second, true);
        std::ofstream out(path.toString(), std::ios::binary | std::ios::trunc);
        Poco::StreamCopier::copyStream(data, out);
        if (!out)
            throw Poco::WriteFileException("Cannot write the extension file", path.toString());
        ++written;
    }
    return written;
}

void install(const std::string& cvTemplate, const std::string& fileServerRoot,
             const std::string& childRoot)
{
    const std::string target = joinPath(childRoot, "extensions");
    Poco::File(target).createDirectories();
    copyEngineExtensions(cvTemplate, target);
    unpackServerExtensions(fileServerRoot, target);
}
} // namespace JailExtensions
