#include "HeapTrim.hpp"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "Log.hpp"

namespace
{
// Thread: any; atomic.
std::atomic<std::size_t> ViewsLeft{ 0 };

void trim()
{
#if defined(__GLIBC__)
    const int released = ::malloc_trim(0);
    LOG_DBG("Heap trimmed after views left: " << (released ? "pages returned" : "nothing to return"));
#endif
}
} // namespace

namespace HeapTrim
{
void viewLeft()
{
    if (ViewsLeft.fetch_add(1) + 1 >= ViewsPerTrim)
    {
        ViewsLeft = 0;
        trim();
    }
}

void brokersEnded()
{
    std::size_t pending = ViewsLeft.load();
    if (pending < ViewsBeforeEndTrim)
        return;
    // One of the threads ending brokers at once trims.
    if (ViewsLeft.compare_exchange_strong(pending, 0))
        trim();
}
} // namespace HeapTrim
