#include "DescriptorCopy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "Log.hpp"

std::shared_ptr<DescriptorCopy> DescriptorCopy::of(int fd)
{
    if (fd < 0)
        return nullptr;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
    {
        LOG_SYS("Cannot copy descriptor " << fd);
        return nullptr;
    }
    return std::make_shared<DescriptorCopy>(copy);
}

DescriptorCopy::~DescriptorCopy()
{
    if (_fd >= 0)
        ::close(_fd);
}

int DescriptorCopy::release()
{
    const int fd = _fd;
    _fd = -1;
    return fd;
}
