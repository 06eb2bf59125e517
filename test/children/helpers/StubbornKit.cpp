// A kit that will not end: with "ignore-term" it ignores SIGTERM; either way it keeps writing
// into its jail until a signal ends it. Usage: children_StubbornKit <jail> [ignore-term]. Writes
// "ready\n" once its signal handling is in place.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "ignore-term") == 0)
        std::signal(SIGTERM, SIG_IGN);
    (void)!::write(STDOUT_FILENO, "ready\n", 6);

    const std::string jail = argv[1];
    const std::string tmp = jail + "/tmp";
    const std::string file = tmp + "/alive";
    for (;;)
    {
        // A removed jail comes back for as long as this runs.
        (void)::mkdir(jail.c_str(), 0700);
        (void)::mkdir(tmp.c_str(), 0700);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        ::usleep(500);
    }
}
