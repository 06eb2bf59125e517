/*
 * Installs a seccomp filter that lets system calls through unless they are listed as trapped, and
 * reports a trapped call before ending the process. lockdown gives up new privileges, loads the
 * Filter program into the kernel and then registers handleSysSignal. From then on a listed call is
 * not executed: the kernel raises SIGSYS, and the handler logs the call's number and a backtrace
 * and exits with status 1. A foreign architecture or an x32 call kills at once, without reaching
 * the handler.
 */
#include "Seccomp.hpp"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <execinfo.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "Log.hpp"
#include "SigUtil.hpp"
#include "SignalLine.hpp"

#ifndef SYS_SECCOMP
#define SYS_SECCOMP 1
#endif

namespace
{
/// Numbers of the x32 ABI carry this bit: entered through the x86-64 gate with the same
/// architecture word, they would pass every test of the lists below.
constexpr unsigned X32SyscallBit = 0x40000000;

// Loads one 32-bit field of seccomp_data into the accumulator, which the following jumps compare
// against.
#define LOAD_FIELD(field) BPF_STMT(BPF_LD + BPF_W + BPF_ABS, offsetof(struct seccomp_data, field))
#define RETURN(action) BPF_STMT(BPF_RET + BPF_K, action)
// Two instructions: on a match the jump skips 0 and reaches the RETURN, otherwise it skips 1 and
// lands on the next entry. The accumulator must still hold the call number.
#define ALLOW_CALL(name)                                                                           \
    BPF_JUMP(BPF_JMP + BPF_JEQ + BPF_K, __NR_##name, 0, 1), RETURN(SECCOMP_RET_ALLOW)
#define TRAP_CALL(name)                                                                            \
    BPF_JUMP(BPF_JMP + BPF_JEQ + BPF_K, __NR_##name, 0, 1), RETURN(SECCOMP_RET_TRAP)

// Runs from top to bottom for each system call, and the first RETURN reached decides. The
// architecture has to be tested before the number, because the same number means different calls
// on different architectures. The second load replaces the architecture with the call number,
// which stays in the accumulator for all the entries after it. A call that matches no entry
// reaches the final RETURN and is allowed.
const struct sock_filter Filter[] = {
    LOAD_FIELD(arch),
    BPF_JUMP(BPF_JMP + BPF_JEQ + BPF_K, AUDIT_ARCH_X86_64, 1, 0),
    RETURN(SECCOMP_RET_KILL),
    LOAD_FIELD(nr),
    BPF_JUMP(BPF_JMP + BPF_JGE + BPF_K, X32SyscallBit, 0, 1),
    RETURN(SECCOMP_RET_KILL),

    // The most frequent calls leave early; the outcome is the same.
    ALLOW_CALL(recvfrom),
    ALLOW_CALL(write),
    ALLOW_CALL(futex),
    ALLOW_CALL(epoll_wait),
    ALLOW_CALL(epoll_ctl),
    ALLOW_CALL(epoll_create),
    ALLOW_CALL(close),
    ALLOW_CALL(nanosleep),

    TRAP_CALL(getitimer),
    TRAP_CALL(setitimer),
    TRAP_CALL(sendfile),
    TRAP_CALL(listen),
    TRAP_CALL(accept),
    TRAP_CALL(kill),
    TRAP_CALL(shmctl),
    TRAP_CALL(ptrace),
    TRAP_CALL(capset),
    TRAP_CALL(uselib),
    TRAP_CALL(personality),
    TRAP_CALL(vhangup),
    TRAP_CALL(modify_ldt),
    TRAP_CALL(pivot_root),
    TRAP_CALL(chroot),
    TRAP_CALL(acct),
    TRAP_CALL(sync),
    TRAP_CALL(mount),
    TRAP_CALL(umount2),
    TRAP_CALL(swapon),
    TRAP_CALL(swapoff),
    TRAP_CALL(reboot),
    TRAP_CALL(sethostname),
    TRAP_CALL(setdomainname),
    TRAP_CALL(tkill),
    TRAP_CALL(mbind),
    TRAP_CALL(set_mempolicy),
    TRAP_CALL(get_mempolicy),
    TRAP_CALL(kexec_load),
    TRAP_CALL(add_key),
    TRAP_CALL(request_key),
    TRAP_CALL(keyctl),
    TRAP_CALL(inotify_init),
    TRAP_CALL(inotify_add_watch),
    TRAP_CALL(inotify_rm_watch),
    TRAP_CALL(unshare),
    TRAP_CALL(splice),
    TRAP_CALL(tee),
    TRAP_CALL(vmsplice),
    TRAP_CALL(move_pages),
    TRAP_CALL(accept4),
    TRAP_CALL(inotify_init1),
    TRAP_CALL(perf_event_open),
    TRAP_CALL(fanotify_init),
    TRAP_CALL(fanotify_mark),
    TRAP_CALL(seccomp),
    TRAP_CALL(bpf),

    RETURN(SECCOMP_RET_ALLOW),
};

#undef TRAP_CALL
#undef ALLOW_CALL
#undef RETURN
#undef LOAD_FIELD

void handleSysSignal(int, siginfo_t* info, void* context)
{
    // A null info gives code 0, which differs from SYS_SECCOMP, so the handler then returns after
    // its first line.
    const int code = info ? info->si_code : 0;
    {
        Log::SignalLine line;
        line << "SIGSYS trapped with code: " << static_cast<std::size_t>(code) << " and context "
             << reinterpret_cast<std::size_t>(context) << "\n";
        line.write();
    }
    // A SIGSYS that did not come from the filter, such as one sent by another process, is only
    // logged and the process goes on.
    if (code != SYS_SECCOMP || !context)
        return;

    // On x86-64 the trapped call's number is found in the saved RAX register.
    const auto* machine = static_cast<const ucontext_t*>(context);
    {
        Log::SignalLine line;
        line << " seccomp trapped signal, un-authorized sys-call: "
             << static_cast<std::size_t>(machine->uc_mcontext.gregs[REG_RAX]) << "\n";
        line.write();
    }
    SigUtil::dumpBacktrace();
    // No Log::shutdown here: it frees the loggers, and the trapped thread may hold the
    // allocator's lock. Every line so far is written already; _exit runs nothing more.
    ::_exit(1);
}
} // namespace

namespace Seccomp
{
const std::size_t FilterLength = sizeof(Filter) / sizeof(Filter[0]);

bool lockdown(Type)
{
    // sock_fprog takes a pointer to non-const instructions, so the constant table is copied. The
    // copy may live on the stack because the kernel takes its own during prctl.
    struct sock_filter program[sizeof(Filter) / sizeof(Filter[0])];
    for (std::size_t i = 0; i < FilterLength; ++i)
        program[i] = Filter[i];
    struct sock_fprog filter;
    filter.len = static_cast<unsigned short>(FilterLength);
    filter.filter = program;

    // Must come first: without it the kernel refuses a filter from a process that lacks
    // CAP_SYS_ADMIN. It cannot be undone and is inherited by children.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    {
        LOG_ERR("Cannot turn off acquisition of new privileges for us & children");
        return false;
    }
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    {
        LOG_ERR("Failed to install seccomp syscall filter");
        return false;
    }

    // The first backtrace() loads its unwinder, which allocates: do it now, not in the handler.
    void* frame = nullptr;
    (void)::backtrace(&frame, 1);

    struct sigaction action;
    action.sa_sigaction = handleSysSignal;
    // SA_SIGINFO selects the three-argument handler; without it info and context would not be
    // passed.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSYS, &action, nullptr);

    LOG_TRC("Install seccomp filter successfully.");
    return true;
}
} // namespace Seccomp
