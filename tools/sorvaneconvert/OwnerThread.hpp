// The thread an object belongs to, for the methods only that thread may call.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

// Thread: any; constant after construction.
class OwnerThread
{
public:
    /// The constructing thread is the owner.
    OwnerThread()
        : _id(std::this_thread::get_id())
    {
    }

    /// Aborts when another thread than the owner calls what: the object is not shared.
    void check(const char* what) const
    {
        if (std::this_thread::get_id() != _id)
        {
            std::fprintf(stderr, "%s called off the thread that owns it\n", what);
            std::abort();
        }
    }

private:
    const std::thread::id _id;
};
