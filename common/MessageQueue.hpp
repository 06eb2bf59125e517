// The inbox of a kit: a queue of messages that a reader waits on, and the tile queue that
// reorders, merges and drops tile requests and engine callbacks on their way in and out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "StringVector.hpp"

/// A queue of byte-vector messages: producers put, one reader gets, waiting when it is empty.
// Thread: any; _queue is guarded by _mutex, and so is all state of a subclass.
class MessageQueueBase
{
public:
    using Payload = std::vector<char>;

    MessageQueueBase() = default;
    virtual ~MessageQueueBase();

    MessageQueueBase(const MessageQueueBase&) = delete;
    MessageQueueBase& operator=(const MessageQueueBase&) = delete;

    /// Adds the message and wakes a waiting reader; a message the queue refuses throws and
    /// leaves the queue as it was.
    void put(const Payload& message);
    void put(const std::string& message);

    /// The next message, waiting as long as there is none.
    Payload get();
    /// The next message into message; false when none came within the time-out.
    bool get(Payload& message, std::chrono::milliseconds timeout);

    void clear();
    std::size_t size() const;
    bool isEmpty() const { return size() == 0; }

    /// A copy of the waiting messages, oldest first.
    std::vector<std::string> contents() const;

protected:
    /// Both run with _mutex held; get_impl only on a queue that is not empty.
    virtual void put_impl(const Payload& message);
    virtual Payload get_impl();

    std::vector<Payload>& getQueue() { return _queue; }
    const std::vector<Payload>& getQueue() const { return _queue; }

    mutable std::mutex _mutex;

private:
    std::condition_variable _cv;
    std::vector<Payload> _queue;
};

/// The kit's queue of tile requests, cancellations and engine callbacks: a new request
/// replaces its queued duplicate, callbacks that a newer one makes obsolete are dropped or
/// merged, and tiles at the views' cursors come out first, combined with their neighbours.
// Thread: any; _cursorPositions and _viewOrder are guarded by _mutex.
class TileQueue : public MessageQueueBase
{
public:
    /// A view's cursor rectangle, in twips.
    // Thread: any; a value.
    struct CursorPosition
    {
        int part = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    TileQueue() = default;
    ~TileQueue() override;

    /// Records the view's cursor; a view gets a place in the view order only through
    /// moveViewToEnd.
    void updateCursorPosition(int viewId, int part, int x, int y, int width, int height);
    /// Gives the view the highest priority (the view a user acted in last).
    void moveViewToEnd(int viewId);
    /// Forgets the view's cursor and its place in the view order.
    void removeView(int viewId);

    std::vector<int> getViewOrder() const;

protected:
    void put_impl(const Payload& message) override;
    Payload get_impl() override;

private:
    /// Removes the first queued request for the same tile, whatever its version.
    void removeTileDuplicate(const std::string& tileMsg);
    /// The text to queue in place of the callback (a merged invalidation), or empty to
    /// queue it as it is; removes the queued callbacks it makes obsolete.
    std::string removeCallbackDuplicate(const std::string& callbackMsg);
    /// Moves the previews at the front to the back, so tiles go before them.
    void deprioritizePreviews();
    /// The place in the view order of the most recent view whose cursor touches the tile,
    /// -1 for none.
    int priority(const std::string& tileMsg);

    void cancelTiles(const std::string& message);
    void putTileCombined(const std::string& message);
    std::string mergeInvalidation(const std::string& callbackMsg, const StringVector& tokens);
    void removeStateDuplicate(const std::string& callbackMsg, const StringVector& tokens);
    void removeTypeDuplicate(const std::string& callbackMsg, const StringVector& tokens,
                             bool sameView);
    /// The position of the tile to render first.
    std::size_t chooseTile();
    std::string combineTiles(const std::string& firstMsg);

    std::map<int, CursorPosition> _cursorPositions;
    std::vector<int> _viewOrder;
};
