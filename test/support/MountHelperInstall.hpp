// Installs the mount helper as it runs in production: setuid root, beside a root-owned roots
// file, for a user "zorv" (created when missing). Tests skip themselves with the reason when
// this machine cannot have it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace testsupport
{
// Thread: the test's; a value.
struct MountHelperInstall
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string helper; ///< The installed program.

    /// Installs into binDir (made, on the file system of its parent) the helper built beside
    /// the tests, admitting sysTemplate and cvTemplate as sources and childRoot as target.
    /// Empty when done, else why it cannot be.
    std::string install(const std::string& binDir, const std::string& sysTemplate,
                        const std::string& cvTemplate, const std::string& childRoot)
    {
        if (::geteuid() != 0)
            return "installing the mount helper setuid root for a user zorv needs root";
        if (!::getpwnam("zorv") &&
            std::system("useradd --system --no-create-home --home-dir /nonexistent "
                        "--shell /usr/sbin/nologin zorv >/dev/null 2>&1") != 0)
            return "cannot create the user zorv (useradd failed)";
        const struct passwd* zorv = ::getpwnam("zorv");
        if (!zorv)
            return "no user zorv after useradd";
        uid = zorv->pw_uid;
        gid = zorv->pw_gid;

        namespace fs = std::filesystem;
        const std::string parent = fs::path(binDir).parent_path().string();
        struct statvfs fsInfo;
        if (::statvfs(parent.c_str(), &fsInfo) != 0 || (fsInfo.f_flag & ST_NOSUID))
            return parent + " is on a file system mounted nosuid: no setuid helper";

        // zorv must reach the helper and its roots.
        const fs::perms open = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
        fs::permissions(parent, open);
        fs::create_directories(binDir);
        fs::permissions(binDir, open);
        helper = binDir + "/sorvanemount";
        fs::copy_file(std::string(TEST_BIN_DIR) + "/sorvanemount", helper,
                      fs::copy_options::overwrite_existing);
        if (::chown(helper.c_str(), 0, 0) != 0 || ::chmod(helper.c_str(), 04755) != 0)
            return "cannot make " + helper + " setuid root";
        std::ofstream(binDir + "/sorvanemount.conf")
            << "# the roots of this installation\nsystemplate=" << sysTemplate
            << "\ncvtemplate=" << cvTemplate << "\nchildroot=" << childRoot << "\n";
        return std::string();
    }
};
} // namespace testsupport
