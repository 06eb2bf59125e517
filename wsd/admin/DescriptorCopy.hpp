// A copy of a descriptor handed to another thread with posted work: closed with the last holder
// unless the work took it, so work dropped before it ran leaks nothing.
#pragma once

#include <memory>

// Thread: any; one holder at a time uses it (the closure that carries it).
class DescriptorCopy
{
public:
    /// A close-on-exec duplicate of fd; null for a negative fd or when none can be made (logged).
    static std::shared_ptr<DescriptorCopy> of(int fd);

    explicit DescriptorCopy(int fd)
        : _fd(fd)
    {
    }
    ~DescriptorCopy();

    DescriptorCopy(const DescriptorCopy&) = delete;
    DescriptorCopy& operator=(const DescriptorCopy&) = delete;

    /// Hands the descriptor over (-1 once taken); the caller closes it then.
    int release();
    int get() const { return _fd; }

private:
    int _fd;
};
