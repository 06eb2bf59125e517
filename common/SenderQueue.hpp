// The outgoing queue of one client session: a newer state message replaces the queued one it
// supersedes, and a client that does not read cannot make it grow without bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "Log.hpp"
#include "Message.hpp"
#include "SigUtil.hpp"
#include "TileDesc.hpp"

/// How the queue treats one kind of item: what it keeps of each to find the queued item that
/// a new one supersedes, the bytes it counts, and its line in a state dump. Items of a type
/// without rules never replace each other and count no bytes.
// Thread: any; stateless.
template <typename T> struct SenderQueueRules
{
    // Thread: any; a value.
    struct Key
    {
    };

    static Key makeKey(const T&) { return Key(); }
    /// False when no queued item can be superseded by the item of key, to spare the scan.
    static bool replaces(const Key&) { return false; }
    static bool supersedes(const Key&, const Key&) { return false; }
    static std::size_t bytes(const T&) { return 0; }
    static void dump(std::ostream& os, const T&) { os << "\t\t\titem\n"; }
};

/// Outgoing messages (never null): a tile image, the cursor, a status-indicator value, the
/// current part or one view's cursor replaces the queued message for the same thing.
// Thread: any; stateless.
template <> struct SenderQueueRules<std::shared_ptr<Message>>
{
    /// What a queued message is the latest state of.
    // Thread: any; a value.
    struct Key
    {
        enum class Kind
        {
            Other,
            Tile,
            State,
            ViewCursor
        };

        Kind kind = Kind::Other;
        /// The first token, for the state kinds.
        std::string command;
        std::optional<TileDesc> tile;
        std::string viewId;
    };

    /// Throws BadArgumentException for a "tile:" message whose descriptor is not valid, and the
    /// JSON parser's exception for an "invalidateviewcursor:" without an object with "viewId".
    static Key makeKey(const std::shared_ptr<Message>& message);
    static bool replaces(const Key& key) { return key.kind != Key::Kind::Other; }
    static bool supersedes(const Key& newer, const Key& queued);
    static std::size_t bytes(const std::shared_ptr<Message>& message) { return message->size(); }
    static void dump(std::ostream& os, const std::shared_ptr<Message>& message);
};

/// Items waiting to be written, oldest first. Holds at most maxItems items and, unless it
/// holds a single item, maxBytes bytes: an item beyond that is dropped and the queue marks
/// itself overflowed for good, which tells the session to close its client. A replacing
/// item takes no more room than the one it removes, so it is still queued at the limit.
// Thread: any; every member is guarded by _mutex (_count is also read without it).
template <typename T> class SenderQueue
{
public:
    using Rules = SenderQueueRules<T>;

    /// A browser keeps its queue short: the session writes as soon as the socket takes data,
    /// and at most a few hundred tiles are in flight. 10000 messages or 64 MiB unread mean a
    /// client that stopped reading.
    static constexpr std::size_t DefaultMaxItems = 10000;
    static constexpr std::size_t DefaultMaxBytes = 64 * 1024 * 1024;

    explicit SenderQueue(std::size_t maxItems = DefaultMaxItems,
                         std::size_t maxBytes = DefaultMaxBytes)
        : _maxItems(maxItems)
        , _maxBytes(maxBytes)
    {
    }

    SenderQueue(const SenderQueue&) = delete;
    SenderQueue& operator=(const SenderQueue&) = delete;

    /// Removes the queued item that item supersedes and appends item at the back; nothing
    /// during forced termination. Returns the number of items queued afterwards; when the
    /// queue is full the item is dropped and isOverflowed() is true from then on.
    std::size_t enqueue(const T& item)
    {
        bool firstOverflow = false;
        std::size_t count = 0;
        std::size_t bytes = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (SigUtil::getTerminationFlag())
                return _queue.size();

            typename Rules::Key key = Rules::makeKey(item);
            deduplicate(key);
            const std::size_t itemBytes = Rules::bytes(item);
            if (!hasRoomFor(itemBytes))
            {
                firstOverflow = !_overflowed;
                _overflowed = true;
                count = _queue.size();
                bytes = _bytes;
            }
            else
            {
                _queue.push_back(Entry{ item, std::move(key), itemBytes });
                _bytes += itemBytes;
                counted();
                return _queue.size();
            }
        }

        if (firstOverflow)
            LOG_WRN("SenderQueue: full with " << count << " messages of " << bytes
                                              << " bytes; dropping what the client does not read");
        return count;
    }

    /// Moves the front item out; false when there is none or during forced termination.
    bool dequeue(T& item)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_queue.empty())
            return false;

        if (SigUtil::getTerminationFlag())
        {
            LOG_DBG("SenderQueue: TerminationFlag is set");
            return false;
        }

        item = std::move(_queue.front().item);
        _bytes -= _queue.front().bytes;
        _queue.pop_front();
        counted();
        return true;
    }

    /// Drops every queued item (its client is gone); the overflow mark stays.
    void clear()
    {
        // Freed outside the lock: the last hold of a message ends here.
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            dropped.swap(_queue);
            _bytes = 0;
            counted();
        }
    }

    /// Whether anything is queued, without the lock: the poll asks every view each turn.
    bool hasItems() const { return _count.load(std::memory_order_acquire) != 0; }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _queue.size();
    }

    /// The bytes of the queued items.
    std::size_t bytes() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _bytes;
    }

    /// True once an item was dropped for lack of room.
    bool isOverflowed() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _overflowed;
    }

    void dumpState(std::ostream& os) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        os << "\n\t\tqueue size " << _queue.size() << '\n';
        for (const Entry& entry : _queue)
            Rules::dump(os, entry.item);
    }

private:
    // Thread: any; guarded by the queue's _mutex.
    struct Entry
    {
        T item;
        typename Rules::Key key;
        std::size_t bytes;
    };

    /// Removes the first queued item that the item of key supersedes; true when one went.
    bool deduplicate(const typename Rules::Key& key)
    {
        if (!Rules::replaces(key))
            return false;

        for (auto it = _queue.begin(); it != _queue.end(); ++it)
        {
            if (Rules::supersedes(key, it->key))
            {
                _bytes -= it->bytes;
                _queue.erase(it);
                counted();
                return true;
            }
        }
        return false;
    }

    /// An empty queue takes any one item: its client has read everything so far.
    bool hasRoomFor(std::size_t itemBytes) const
    {
        if (_queue.empty())
            return _maxItems > 0;
        return _queue.size() < _maxItems && _bytes + itemBytes <= _maxBytes;
    }

    /// Under _mutex, after every change of _queue.
    void counted() { _count.store(_queue.size(), std::memory_order_release); }

    mutable std::mutex _mutex;
    std::deque<Entry> _queue;
    /// The size of _queue: written under _mutex, read without it.
    std::atomic<std::size_t> _count{ 0 };
    std::size_t _bytes = 0;
    bool _overflowed = false;
    const std::size_t _maxItems;
    const std::size_t _maxBytes;
};
