/*
 * Imitates format conversion and file downloads with simple text output, and reads its switches
 * from the environment once, in the constructor. Both operations that write a file resolve the
 * target through KitDocument::jailedPath() and treat an empty path like a failed write. Results
 * are returned as protocol lines, which KitDocument sends.
 */
#include "KitConvert.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <Poco/URI.h>

#include "KitDocument.hpp"
#include "Log.hpp"

namespace
{
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// The value of the first "name=" word, or empty.
std::string wordValue(const StringVector& tokens, const std::string& name)
{
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        if (token.compare(0, name.size(), name) == 0)
            return token.substr(name.size());
    }
    return std::string();
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::error_code ec;
    // The error code is not looked at: without the directory the stream fails to open, and the
    // final check reports that.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer first, so an error that shows only at the flush still makes the
    // result false.
    out.close();
    return static_cast<bool>(out);
}
} // namespace

KitConvert::KitConvert()
    : _saveAsFailure(!env("SORVANE_DEVKIT_SAVEAS_FAILURE").empty())
    , _loadErrorKind(env("SORVANE_DEVKIT_LOAD_ERROR"))
{
    const StringVector downloads = Util::tokenize(env("SORVANE_DEVKIT_REGISTER_DOWNLOAD"), ';');
    for (std::size_t i = 0; i < downloads.size(); ++i)
    {
        const std::string download = downloads[i];
        // Splits at the first blank: "7 a.txt" gives the id "7" and the URL "a.txt". An entry
        // without a blank is dropped.
        const std::size_t blank = download.find(' ');
        if (blank != std::string::npos)
            _downloads.emplace_back(download.substr(0, blank), download.substr(blank + 1));
    }
}

std::string KitConvert::headerLine(const std::string& format, const std::string& options)
{
    return "converted to " + format + " with options [" + options + "]\n";
}

std::string KitConvert::saveAs(const std::string& jailRoot, const std::string& documentBytes,
                               const StringVector& tokens) const
{
    const std::string url = wordValue(tokens, "url=");
    if (_saveAsFailure)
        return "error: cmd=saveas kind=savefailed";
    // The server's URL is percent-encoded as a whole; its decoded path names the jail's file.
    const std::string path = KitDocument::jailedPath(jailRoot, url);
    const std::string content =
        headerLine(wordValue(tokens, "format="), wordValue(tokens, "options=")) + documentBytes;
    if (path.empty() || !writeFile(path, content))
    {
        LOG_ERR("Kit: cannot write the save-as output.");
        return "error: cmd=saveas kind=savefailed";
    }
    return "saveas: url=" + url + " filename=" + path.substr(path.rfind('/') + 1);
}

std::vector<std::string> KitConvert::afterLoad(const std::string& jailRoot) const
{
    std::vector<std::string> lines;
    for (const auto& [id, url] : _downloads)
    {
        // Written where the URL leads inside the jail, so a test sees that a refused link's
        // file is neither sent nor removed.
        std::string decoded;
        Poco::URI::decode(url, decoded);
        const std::string path =
            KitDocument::jailedPath(jailRoot, "file:///tmp/user/docs/" + decoded);
        if (path.empty() || !writeFile(path, "download " + id + '\n'))
            LOG_ERR("Kit: cannot write the download.");
        // The URL goes out as configured, still encoded; only the file's path uses the decoded
        // form.
        lines.push_back("registerdownload: downloadid=" + id + " url=" + url);
    }
    return lines;
}
