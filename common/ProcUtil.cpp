#include "ProcUtil.hpp"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Log.hpp"

namespace Util
{
namespace
{
thread_local long ThreadTid = 0;
thread_local char ThreadName[32] = { 0 };

std::string formerName()
{
    if (ThreadName[0])
        return std::string("known as [") + ThreadName + ']';
    return "unnamed";
}
} // namespace

long getThreadId()
{
    if (ThreadTid == 0)
        ThreadTid = ::syscall(SYS_gettid);
    return ThreadTid;
}

const char* getThreadName()
{
    if (ThreadName[0] == '\0')
    {
        if (::prctl(PR_GET_NAME, reinterpret_cast<unsigned long>(ThreadName), 0, 0, 0) != 0)
            std::strncpy(ThreadName, "<noid>", sizeof(ThreadName) - 1);
        ThreadName[sizeof(ThreadName) - 1] = '\0';
    }
    return ThreadName;
}

void setThreadName(const std::string& name)
{
    const std::string former = formerName();
    std::strncpy(ThreadName, name.c_str(), sizeof(ThreadName) - 1);
    ThreadName[sizeof(ThreadName) - 1] = '\0';

    std::ostringstream self;
    self << std::hex << std::this_thread::get_id();
    if (::prctl(PR_SET_NAME, reinterpret_cast<unsigned long>(name.c_str()), 0, 0, 0) != 0)
        LOG_SYS("Cannot set thread name of " << getThreadId() << " (" << self.str()
                << ") of process " << ::getpid() << " currently " << former << " to [" << name
                << "].");
    else
        LOG_INF("Thread " << getThreadId() << " (" << self.str() << ") of process " << ::getpid()
                << " formerly " << former << " is now called [" << name << "].");
}
} // namespace Util
