#include "PartHandler.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>

#include "FileUtil.hpp"
#include "Log.hpp"

namespace
{
constexpr std::streamsize CopyBufferSize = 8192;

/// The client's file name without any directories it names; "" when nothing usable is left.
std::string usableFileName(const std::string& clientName)
{
    const std::size_t slash = clientName.rfind('/');
    const std::string name = slash == std::string::npos ? clientName : clientName.substr(slash + 1);
    return name == "." || name == ".." ? std::string() : name;
}

/// A directory of the prefix: made with 0700 when missing, else a real directory (no link) of
/// our own user that nobody else may write to. In the shared "/tmp" another user could
/// otherwise make or swap it beforehand and receive the uploads.
bool isOwnDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        LOG_SYS("Cannot make upload directory [" << path << ']');
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        LOG_ERR("Upload directory [" << path
                                     << "] is not a private directory of ours; upload refused.");
        return false;
    }
    return true;
}

/// "/tmp/" + prefix, each directory checked; empty when one is unfit.
std::string prefixDirectory(const std::string& prefix)
{
    std::string path = "/tmp";
    std::size_t start = 0;
    while (start <= prefix.size())
    {
        std::size_t end = prefix.find('/', start);
        if (end == std::string::npos)
            end = prefix.size();
        const std::string part = prefix.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            LOG_ERR("Upload prefix [" << prefix << "] leaves /tmp; upload refused.");
            return std::string();
        }
        path += '/' + part;
        if (!isOwnDirectory(path))
            return std::string();
    }
    return path;
}
} // namespace

namespace Quilix
{
namespace HttpHelper
{
PartHandler::PartHandler(const std::string& prefix)
    : mPrefix(prefix)
{
}

PartHandler::~PartHandler() = default;

std::string PartHandler::makeUploadDirectory() const
{
    std::string parent = mPrefix.empty() ? Poco::Path::temp() : prefixDirectory(mPrefix);
    if (parent.empty())
        return std::string();
    if (parent.back() != '/')
        parent += '/';

    const std::string directory = FileUtil::makeTempDirectory(parent + "tmp");
    if (directory.empty())
        LOG_SYS("Cannot make an upload directory below [" << parent << ']');
    return directory;
}

void PartHandler::handlePart(const Poco::Net::MessageHeader& header, std::istream& stream)
{
    if (!header.has("Content-Disposition"))
        return;
    std::string disposition;
    Poco::Net::NameValueCollection params;
    Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition"), disposition,
                                              params);
    if (!params.has("name") || !params.has("filename"))
        return;

    const std::string fileName = usableFileName(params.get("filename"));
    if (fileName.empty())
    {
        LOG_WRN("Upload part without a usable file name skipped.");
        return;
    }
    const std::string directory = makeUploadDirectory();
    if (directory.empty())
        return;

    const std::string path = directory + '/' + fileName;
    mReceivedFiles[params.get("name")] = path;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    Poco::StreamCopier::copyStream(stream, file, CopyBufferSize);
}

std::string PartHandler::getFilename(const std::string& name) const
{
    if (name.empty() && !mReceivedFiles.empty())
        return mReceivedFiles.begin()->second;
    const auto it = mReceivedFiles.find(name);
    return it == mReceivedFiles.end() ? std::string() : it->second;
}

std::vector<std::string> PartHandler::getReceivedFiles() const
{
    std::vector<std::string> files;
    for (const auto& entry : mReceivedFiles)
        files.push_back(entry.second);
    return files;
}

void PartHandler::dumpReceivedFiles() const
{
    if (mReceivedFiles.empty())
    {
        std::cout << "No files received!" << std::endl;
        return;
    }
    std::cout << "Received files:" << std::endl << "===============" << std::endl;
    for (const auto& entry : mReceivedFiles)
        std::cout << entry.first << '\t' << entry.second << std::endl;
}

void PartHandler::removeFiles()
{
    for (const auto& entry : mReceivedFiles)
    {
        const std::string& path = entry.second;
        try
        {
            Poco::File(path).remove();
            Poco::File(Poco::Path(path).parent()).remove();
        }
        catch (const Poco::Exception& exc)
        {
            LOG_ERR("Error while removing upload temporary: '" << path << "' - "
                                                               << exc.displayText());
        }
    }
    mReceivedFiles.clear();
}
} // namespace HttpHelper
} // namespace Quilix
