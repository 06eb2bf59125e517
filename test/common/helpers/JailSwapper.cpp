// A hostile kit: inside its jail it keeps exchanging directories for symbolic links to a
// directory outside, so that a clean-up running meanwhile meets entries that change kind
// between two of its calls. Usage: common_JailSwapper <jail> <outside>. Writes "swapping\n"
// after its first exchange and runs until it is killed.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/// Names the kit plays with: the jail's own "tmp", plain entries and one a level down.
const char* const Entries[] = { "tmp", "d0", "d1", "a/d2", "a/b/d3" };

void makeDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        return;
    (void)::mkdir((path + "/sub").c_str(), 0700);
    for (const char* name : { "/f", "/sub/f" })
    {
        const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

enum class Kind
{
    Missing,
    Directory,
    Other
};

Kind kindOf(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return Kind::Missing;
    return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
}

/// Keeps one of the pair a directory and the other a link out of the jail.
void restorePair(const std::string& one, const std::string& two, const std::string& outside)
{
    const Kind first = kindOf(one);
    const Kind second = kindOf(two);
    if (first == Kind::Missing)
    {
        if (second == Kind::Directory)
            (void)::symlink(outside.c_str(), one.c_str());
        else
            makeDirectory(one);
    }
    if (second == Kind::Missing)
    {
        if (kindOf(one) == Kind::Directory)
            (void)::symlink(outside.c_str(), two.c_str());
        else
            makeDirectory(two);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <jail> <outside>\n", argv[0]);
        return 2;
    }
    const std::string jail = argv[1];
    const std::string outside = argv[2];

    bool told = false;
    for (;;)
    {
        for (const char* parent : { "/a", "/a/b" })
            (void)::mkdir((jail + parent).c_str(), 0700);
        for (const char* entry : Entries)
        {
            const std::string one = jail + '/' + entry;
            const std::string two = one + ".link";
            restorePair(one, two, outside);
            if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(), RENAME_EXCHANGE) == 0
                && !told)
            {
                told = true;
                (void)!::write(STDOUT_FILENO, "swapping\n", 9);
            }
        }
    }
}
