// A document broker whose thread serves its poll without a kit until stopped.
#pragma once

#include "DocumentBroker.hpp"

// Thread: its own poll thread, as any broker.
class KitlessBroker final : public DocumentBroker
{
public:
    using DocumentBroker::DocumentBroker;

protected:
    void pollThread() override
    {
        runPollLoop();
        finishThread();
    }
};
