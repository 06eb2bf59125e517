#include "KitAcquisition.hpp"

KitAcquisition::Outcome KitAcquisition::run(const Hooks& hooks, Clock::time_point started) const
{
    for (;;)
    {
        if (hooks.tryTake())
            return Outcome::Taken;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(hooks.now() - started);
        if (waited > _limit)
            return Outcome::TimedOut;
        hooks.sleep(_interval);
        if (hooks.shouldStop())
            return Outcome::Stopped;
    }
}
