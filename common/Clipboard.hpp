// Clipboards saved by documents that closed, kept for a while for a later paste.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Thread: any; _cache is guarded by _mutex.
class ClipboardCache
{
public:
    ClipboardCache() = default;

    ClipboardCache(const ClipboardCache&) = delete;
    ClipboardCache& operator=(const ClipboardCache&) = delete;

    void insertClipboard(const std::string& tag, const std::string& data)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _cache[tag]
            = Entry{ std::chrono::steady_clock::now(), std::make_shared<std::string>(data) };
    }

    /// The saved clipboard of tag, empty when none.
    std::shared_ptr<std::string> getClipboard(const std::string& tag) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _cache.find(tag);
        return it == _cache.end() ? nullptr : it->second.data;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _cache.size();
    }

private:
    // Thread: any; a value.
    struct Entry
    {
        std::chrono::steady_clock::time_point inserted;
        std::shared_ptr<std::string> data;
    };

    mutable std::mutex _mutex;
    /// Guarded by _mutex.
    std::map<std::string, Entry> _cache;
};
