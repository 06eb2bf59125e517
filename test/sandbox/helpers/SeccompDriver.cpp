// Locks itself down with the system-call filter, then makes one call. Usage:
// sandbox_SeccompDriver <call> [unfiltered]. Writes "survived <result>\n" to standard output
// when the call returned; a trapped call ends it with the filter's report and status 1.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Log.hpp"
#include "Seccomp.hpp"

namespace
{
// Linux marks a call of the x32 ABI by this bit in the call number, so the same call arrives under
// a second number that a filter has to handle too.
constexpr long X32Bit = 0x40000000;

// A failed system call gives -1 and an unknown name gives -2, so a misspelt name shows in the
// output.
long call(const std::string& name)
{
    if (name == "listen")
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        return ::listen(fd, 1);
    }
    // Signal 0 only checks that the target exists, so a call that gets through leaves the process
    // running.
    if (name == "kill")
        return ::kill(::getpid(), 0);
    if (name == "tkill")
        return ::syscall(SYS_tkill, ::gettid(), 0);
    if (name == "tgkill")
        return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), 0);
    if (name == "read")
    {
        char byte;
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return ::read(fd, &byte, 1);
    }
    if (name == "openat")
        return ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
    if (name == "child-listen")
    {
        // A seccomp filter is inherited across fork, so the child is bound by the lockdown made in
        // main.
        const pid_t child = ::fork();
        if (child == 0)
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::_exit(::listen(fd, 1) == 0 ? 0 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("child %s %d\n", WIFEXITED(status) ? "exited" : "signalled",
                    WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return 0;
    }
    if (name == "x32-getpid")
        return ::syscall(X32Bit | SYS_getpid);
    // With -1 as the descriptor, a call that gets through can only fail.
    if (name == "x32-listen")
        return ::syscall(X32Bit | SYS_listen, -1, 1);
    return -2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Log::initialize("driver", "trace", false, false, {});
    const bool filtered = argc < 3 || std::string(argv[2]) != "unfiltered";
    if (filtered && !Seccomp::lockdown(Seccomp::Type::Kit))
    {
        std::printf("no lockdown\n");
        return 3;
    }
    const long result = call(argv[1]);
    std::printf("survived %ld\n", result);
    // _exit doesn't flush standard output, so the line would be lost in the buffer without this.
    std::fflush(stdout);
    ::_exit(0);
}
