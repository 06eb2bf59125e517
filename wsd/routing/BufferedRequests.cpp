/*
 * Counts held bytes in one atomic counter and refuses a take that would pass MaxBytes; SharedCap
 * puts the same counter behind InputBudget.
 */
#include "BufferedRequests.hpp"

namespace BufferedRequests
{
std::atomic<uint64_t> MaxBytes(uint64_t(1024) * 1024 * 1024);

namespace
{
std::atomic<uint64_t> Held(0);

// Thread: any; stateless, over the counter.
class SharedCap final : public InputBudget
{
public:
    bool take(uint64_t bytes) override { return BufferedRequests::take(bytes); }
    void give(uint64_t bytes) override { BufferedRequests::give(bytes); }
    uint64_t room() const override { return BufferedRequests::room(); }
};
} // namespace

bool take(uint64_t bytes)
{
    uint64_t held = Held.load();
    do
    {
        // Checking bytes first keeps the subtraction from wrapping; a failed exchange reloads
        // held, so the test runs again on the fresh total.
        if (bytes > MaxBytes.load() || held > MaxBytes.load() - bytes)
            return false;
    } while (!Held.compare_exchange_weak(held, held + bytes));
    return true;
}

// Only bytes taken before may be given back, or the unsigned counter wraps.
void give(uint64_t bytes) { Held -= bytes; }

uint64_t held() { return Held.load(); }

uint64_t room()
{
    const uint64_t held = Held.load();
    const uint64_t max = MaxBytes.load();
    return held < max ? max - held : 0;
}

std::shared_ptr<InputBudget> budget()
{
    static const std::shared_ptr<InputBudget> cap = std::make_shared<SharedCap>();
    return cap;
}
} // namespace BufferedRequests
