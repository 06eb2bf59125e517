// Stands in for the mount helper beside a test's program: "-u target" detaches the mount at
// target as the real helper does (no caller check), and every call is appended to the file
// "calls" beside argv[0], with the directory the target named at the time.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string resolved(const char* path)
{
    char* real = ::realpath(path, nullptr);
    const std::string result = real ? real : "?";
    std::free(real);
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const std::size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    {
        std::ofstream calls(dir + "/calls", std::ios::app);
        for (int i = 1; i < argc; ++i)
            calls << (i > 1 ? " " : "") << argv[i];
        if (argc == 3)
            calls << " = " << resolved(argv[2]);
        calls << '\n';
    }

    if (argc != 3 || std::string(argv[1]) != "-u")
        return 1;
    struct stat st;
    if (::stat(argv[2], &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    if (::umount2(argv[2], MNT_DETACH) != 0 && errno != EINVAL)
        return 1;
    return 0;
}
