// Clipboards saved by views that closed, kept for a while for a later paste.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Thread: any; _byTag, _entries and _bytes are guarded by _mutex, a leaf lock (nothing is
// called out while it is held).
class ClipboardCache
{
public:
    using Clock = std::chrono::steady_clock;
    using NowFn = std::function<Clock::time_point()>;

    static constexpr std::chrono::seconds DefaultExpiry{ 900 };
    static constexpr std::size_t DefaultMaxBytes = std::size_t(256) * 1024 * 1024;

    /// An entry goes expiry after its insertion; the payloads together hold at most maxBytes,
    /// the oldest going first. now is the clock, replaceable for tests.
    explicit ClipboardCache(std::chrono::seconds expiry = DefaultExpiry,
                            std::size_t maxBytes = DefaultMaxBytes, NowFn now = &Clock::now);

    ClipboardCache(const ClipboardCache&) = delete;
    ClipboardCache& operator=(const ClipboardCache&) = delete;

    /// Stores one copy of the bytes under both tags (an empty tag is skipped). Nothing is
    /// stored for 0 bytes; a payload over the byte cap is refused, and the tags then hold
    /// nothing, so that an older clipboard is never taken for the newer one.
    void insertClipboard(const std::array<std::string, 2>& tags, const char* data,
                         std::size_t size);

    /// The saved clipboard of tag, null when none or expired.
    std::shared_ptr<const std::string> getClipboard(const std::string& tag);

    /// Tags held, expired ones included until the next insertion or lookup.
    std::size_t size() const;
    /// Bytes of the payloads held, each counted once.
    std::size_t totalBytes() const;

private:
    // Thread: any; a value, held under _mutex.
    struct Entry
    {
        Clock::time_point inserted;
        std::shared_ptr<const std::string> payload;
        /// Digests of the tags that still name this entry.
        std::vector<std::string> tags;
    };
    using Entries = std::list<Entry>;

    /// Tags are held as digests, so a lookup compares no byte of a secret.
    static std::string digest(const std::string& tag);

    void expireLocked(Clock::time_point now);
    void eraseLocked(Entries::iterator entry);
    /// The tag names nothing any more; an entry no tag names goes.
    void forgetTagLocked(const std::string& tagDigest);

    const std::chrono::seconds _expiry;
    const std::size_t _maxBytes;
    const NowFn _now;

    mutable std::mutex _mutex;
    /// Guarded by _mutex.
    std::unordered_map<std::string, Entries::iterator> _byTag;
    /// Oldest first. Guarded by _mutex.
    Entries _entries;
    /// Guarded by _mutex.
    std::size_t _bytes = 0;
};
