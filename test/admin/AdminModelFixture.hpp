// An admin model on a clock the test moves, with one subscriber that hears every kind.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdminModel.hpp"
#include "WebSocketHandler.hpp"

/// A connection that keeps what would be queued on it.
class RecordingHandler : public WebSocketHandler
{
public:
    RecordingHandler()
        : WebSocketHandler(false, false)
    {
    }

    int sendTextMessage(const char* data, std::size_t len, bool /*flush*/ = false) const override
    {
        sent.emplace_back(data, len);
        return static_cast<int>(len);
    }

    mutable std::vector<std::string> sent;
};

inline const std::vector<std::string>& allNotificationKinds()
{
    static const std::vector<std::string> kinds{ "adddoc",        "rmdoc",        "resetidle",
                                                 "modifications", "propchange",   "mem_stats",
                                                 "cpu_stats",     "sent_activity", "recv_activity",
                                                 "settings" };
    return kinds;
}

class AdminModelFixture : public ::testing::Test
{
protected:
    explicit AdminModelFixture(const std::string& procRoot = "/proc")
        : model(procRoot)
        , listener(std::make_shared<RecordingHandler>())
    {
        model.setClock([this]() { return now; });
        model.subscribe(1, listener);
        for (const std::string& kind : allNotificationKinds())
            model.subscribe(1, kind);
    }

    /// What the subscriber was sent since the last call.
    std::vector<std::string> takeSent()
    {
        std::vector<std::string> sent;
        sent.swap(listener->sent);
        return sent;
    }

    void addView(const std::string& docKey, const std::string& sessionId, int pid = 42,
                 const std::string& fileName = "doc.odt")
    {
        model.addDocument(docKey, pid, fileName, sessionId, "user", "uid", -1);
    }

    std::time_t now = 1700000000;
    AdminModel model;
    std::shared_ptr<RecordingHandler> listener;
};
