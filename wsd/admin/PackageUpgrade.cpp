#include "PackageUpgrade.hpp"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <Poco/String.h>

#include "ArchiveCheck.hpp"
#include "Log.hpp"
#include "OutsideText.hpp"
#include "ProgramRelay.hpp"
#include "ReceiveFile.hpp"

namespace
{
namespace fs = std::filesystem;

enum class Archive
{
    None,
    Tar,
    Zip,
    Unknown
};

Archive archiveOf(const std::string& fileName)
{
    const std::size_t dot = fileName.rfind('.');
    const std::string extension
        = dot == std::string::npos ? std::string() : Poco::toLower(fileName.substr(dot + 1));
    if (extension == "rpm" || extension == "deb")
        return Archive::None;
    if (extension == "zip")
        return Archive::Zip;
    if (extension == "gz" || extension == "tgz")
        return Archive::Tar;
    return Archive::Unknown;
}

bool canEnter(const std::string& dir)
{
    struct stat st;
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
           && ::access(dir.c_str(), X_OK) == 0;
}

std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

/// One program of the upgrade, announced and with its output relayed.
bool step(const std::vector<std::string>& argv, const std::string& dir,
          const PackageUpgrade::Send& send)
{
    send("upgradeInfo:Command: " + joined(argv) + "\n\n", true);
    const bool succeeded = ProgramRelay::run(argv, dir, PackageUpgrade::StepLimit,
                                             [&send](const std::string& piece)
                                             { send("upgradeInfo:" + piece, true); });
    LOG_INF("Package upgrade: " << Util::outsideTextForLog(joined(argv))
                                << (succeeded ? " succeeded" : " failed"));
    return succeeded;
}

/// Lists the archive with both of its tool's listings and checks every member.
bool checkArchive(Archive archive, const std::string& dir, const std::string& path)
{
    const bool tar = archive == Archive::Tar;
    std::string names;
    std::string longList;
    if (!ProgramRelay::capture(tar ? std::vector<std::string>{ "tar", "-tzf", path }
                                   : std::vector<std::string>{ "unzip", "-Z1", path },
                               dir, PackageUpgrade::StepLimit, names)
        || !ProgramRelay::capture(tar ? std::vector<std::string>{ "tar", "-tvzf", path }
                                      : std::vector<std::string>{ "unzip", "-Zs", path },
                                  dir, PackageUpgrade::StepLimit, longList))
    {
        LOG_WRN("Package upgrade: cannot list " << Util::outsideTextForLog(path));
        return false;
    }
    const std::string refused
        = tar ? ArchiveCheck::checkTar(names, longList) : ArchiveCheck::checkZip(names, longList);
    if (!refused.empty())
        LOG_WRN("Package upgrade: refusing " << Util::outsideTextForLog(path) << ", "
                << Util::outsideTextForLog(refused));
    return refused.empty();
}

bool unpack(Archive archive, const std::string& dir, const std::string& fileName,
            const PackageUpgrade::Send& send)
{
    // "./" keeps a name that begins with '-' from being read as an option.
    const std::string path = "./" + fileName;
    if (!checkArchive(archive, dir, path))
        return false;
    // An empty directory of its own, so that no member meets the upload itself.
    const std::string into = "./" + PackageUpgrade::UnpackDir;
    if (::mkdir((dir + '/' + PackageUpgrade::UnpackDir).c_str(), 0700) != 0)
    {
        LOG_SYS("Package upgrade: cannot make the directory to unpack "
                << Util::outsideTextForLog(path) << " into");
        return false;
    }
    const std::vector<std::string> argv
        = archive == Archive::Tar
              ? std::vector<std::string>{ "tar",  "--no-same-owner", "--no-same-permissions",
                                          "--no-overwrite-dir", "-C", into, "-zxvf", path }
              : std::vector<std::string>{ "unzip", "-n", path, "-d", into };
    if (!step(argv, dir, send))
        return false;
    if (PackageUpgrade::holdsOnlyPlainFiles(dir))
        return true;
    LOG_WRN("Package upgrade: " << Util::outsideTextForLog(path)
            << " unpacked a link or special file");
    return false;
}

/// The directory's entries in name order; links are not followed.
std::vector<fs::directory_entry> entriesOf(const fs::path& dir, std::error_code& ec)
{
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b)
              { return a.path().filename() < b.path().filename(); });
    return entries;
}

void collectPackages(const fs::path& dir, const std::string& relative,
                     std::vector<std::string>& packages)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : entriesOf(dir, ec))
    {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status(ec);
        if (fs::is_directory(status))
            collectPackages(entry.path(), relative + name + '/', packages);
        else if (fs::is_regular_file(status) && name.size() > 4
                 && name.compare(name.size() - 4, 4, ".rpm") == 0)
            packages.push_back(relative + name);
    }
}
} // namespace

namespace PackageUpgrade
{
void run(ReceiveFile& receiver, const Send& send)
{
    const std::string dir = receiver.getWorkPath();
    const std::string fileName = receiver.getFileName();
    if (!canEnter(dir))
    {
        send("upgradeMsg:Unable to enter the temporary directory!", false);
        send("upgradeFail", false);
        return;
    }

    const Archive archive = archiveOf(fileName);
    if (archive == Archive::Unknown)
    {
        send("upgradeMsg:Unknown file type!", false);
        send("upgradeFail", false);
        return;
    }

    if (archive != Archive::None)
    {
        send("upgradeMsg:File uncompressing...", true);
        if (!unpack(archive, dir, fileName, send))
        {
            receiver.deleteWorkDir();
            send("uncompressPackageFail", false);
            return;
        }
    }

    // Without a rule that needs no password sudo fails at once instead of waiting for one.
    const std::vector<std::string> packages = findPackages(dir);
    std::vector<std::string> install = { "sudo", "-n", "rpm", "-Uvh", "--force" };
    std::vector<std::string> test = install;
    test.push_back("--test");
    test.insert(test.end(), packages.begin(), packages.end());
    install.insert(install.end(), packages.begin(), packages.end());

    send("upgradeMsg:Test whether it can be upgraded.", true);
    if (!step(test, dir, send))
    {
        receiver.deleteWorkDir();
        send("upgradePackageTestFail", false);
        return;
    }

    send("upgradeMsg:Start the real upgrade.", true);
    const bool installed = step(install, dir, send);
    receiver.deleteWorkDir();
    send(installed ? "upgradeSuccess" : "upgradeFail", false);
}

std::vector<std::string> findPackages(const std::string& dir)
{
    std::vector<std::string> packages;
    collectPackages(dir, "./", packages);
    return packages;
}

bool holdsOnlyPlainFiles(const std::string& dir)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : entriesOf(dir, ec))
    {
        const fs::file_status status = entry.symlink_status(ec);
        if (ec)
            return false;
        if (fs::is_directory(status))
        {
            if (!holdsOnlyPlainFiles(entry.path().string()))
                return false;
        }
        else if (!fs::is_regular_file(status))
            return false;
    }
    return !ec;
}
} // namespace PackageUpgrade
