/*
 * Keeps clipboard payloads in a list ordered by insertion, with a map from tag digests to list
 * entries, so that two tags can share one payload. Insertions and lookups first drop expired
 * entries from the front; insertions also evict from there to stay under the byte cap. The map,
 * the list and the byte total change together under one mutex.
 */
#include "Clipboard.hpp"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>

#include "Log.hpp"

ClipboardCache::ClipboardCache(std::chrono::seconds expiry, std::size_t maxBytes, NowFn now)
    : _expiry(expiry)
    , _maxBytes(maxBytes)
    , _now(std::move(now))
{
}

std::string ClipboardCache::digest(const std::string& tag)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(tag.data(), tag.size(), md, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("clipboard cache: the tag digest failed");
    return std::string(reinterpret_cast<const char*>(md), length);
}

void ClipboardCache::insertClipboard(const std::array<std::string, 2>& tags, const char* data,
                                     std::size_t size)
{
    // Returns before the tags are touched, so what they already name stays available.
    if (size == 0)
    {
        LOG_TRC("clipboard cache - ignores empty clipboard data");
        return;
    }

    std::vector<std::string> digests;
    for (const std::string& tag : tags)
    {
        if (tag.empty())
            continue;
        std::string tagDigest = digest(tag);
        // Two equal tags yield one digest, so an entry never lists a tag twice.
        if (std::find(digests.begin(), digests.end(), tagDigest) == digests.end())
            digests.push_back(std::move(tagDigest));
    }
    const bool fits = size <= _maxBytes;
    // The payload is copied before the lock is taken, so a large copy doesn't hold up other
    // threads.
    const auto payload = fits ? std::make_shared<const std::string>(data, size) : nullptr;
    const Clock::time_point now = _now();
    if (fits)
        LOG_TRC("Inserting cached clipboard of " << size << " bytes");
    else
        LOG_WRN("Clipboard of " << size << " bytes is over the cache's " << _maxBytes
                                << " bytes: not saved");

    std::lock_guard<std::mutex> lock(_mutex);
    expireLocked(now);
    // Done even for a payload that doesn't fit, and before the new entry exists, so each digest
    // names one entry at most.
    for (const std::string& tagDigest : digests)
        forgetTagLocked(tagDigest);
    if (!fits || digests.empty())
        return;

    // The new size is counted first to make room: with a cap of 100, entries of 60 and 30 and a
    // new one of 50, the total of 140 falls to 80 once the oldest goes.
    _bytes += size;
    while (!_entries.empty() && _bytes > _maxBytes)
        eraseLocked(_entries.begin());
    const Entries::iterator entry
        = _entries.insert(_entries.end(), Entry{ now, payload, digests });
    // List iterators stay valid while other entries come and go, which is why the map can hold
    // them.
    for (const std::string& tagDigest : digests)
        _byTag[tagDigest] = entry;
}

std::shared_ptr<const std::string> ClipboardCache::getClipboard(const std::string& tag)
{
    const std::string tagDigest = digest(tag);
    const Clock::time_point now = _now();

    std::lock_guard<std::mutex> lock(_mutex);
    expireLocked(now);
    const auto it = _byTag.find(tagDigest);
    // The shared pointer keeps the payload alive for the caller even if its entry is evicted
    // afterwards.
    return it == _byTag.end() ? nullptr : it->second->payload;
}

std::size_t ClipboardCache::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _byTag.size();
}

std::size_t ClipboardCache::totalBytes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
}

void ClipboardCache::expireLocked(Clock::time_point now)
{
    while (!_entries.empty() && now - _entries.front().inserted >= _expiry)
        eraseLocked(_entries.begin());
}

void ClipboardCache::eraseLocked(Entries::iterator entry)
{
    for (const std::string& tagDigest : entry->tags)
        _byTag.erase(tagDigest);
    _bytes -= entry->payload->size();
    _entries.erase(entry);
}

void ClipboardCache::forgetTagLocked(const std::string& tagDigest)
{
    // The digest must not be a reference into the entry's own tags, since the removal below shifts
    // and destroys those strings.
    const auto it = _byTag.find(tagDigest);
    if (it == _byTag.end())
        return;
    const Entries::iterator entry = it->second;
    _byTag.erase(it);
    std::vector<std::string>& names = entry->tags;
    names.erase(std::remove(names.begin(), names.end(), tagDigest), names.end());
    if (names.empty())
    {
        _bytes -= entry->payload->size();
        _entries.erase(entry);
    }
}
