// The tile cache's stream caches: font previews and command values by name, neither counted
// nor evicted nor invalidated.
#include "TileCache.hpp"

#include <algorithm>
#include <climits>

#include "Log.hpp"
#include "Protocol.hpp"

namespace
{
std::string abbreviated(const std::string& text)
{
    // The length is passed on as an int, so it is capped first; a larger size could turn negative
    // in the cast.
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    return ZORVProtocol::getAbbreviatedMessage(text.data(), length);
}
} // namespace

// Null for a type outside the array, so callers test the result before using it. The negative
// check comes first because the cast to size_t would turn -1 into a huge index.
TileCache::StreamMap* TileCache::streamCache(StreamType type)
{
    const int index = static_cast<int>(type);
    if (index < 0 || static_cast<std::size_t>(index) >= _streamCache.size())
        return nullptr;
    return &_streamCache[static_cast<std::size_t>(index)];
}

const TileCache::StreamMap* TileCache::streamCache(StreamType type) const
{
    // Casting const away is harmless here: the other overload changes nothing, and the result is
    // const again.
    return const_cast<TileCache*>(this)->streamCache(type);
}

void TileCache::saveStream(StreamType type, const std::string& name, const char* data,
                           std::size_t size)
{
    saveDataToStreamCache(type, name, data, size);
}

void TileCache::saveTextStream(StreamType type, const std::string& text, const std::string& name)
{
    LOG_INF("Saving '" << abbreviated(text) << "' to " << name << " of size " << text.size()
                       << " bytes");
    saveDataToStreamCache(type, name, text.data(), text.size());
}

void TileCache::saveDataToStreamCache(StreamType type, const std::string& name,
                                      const char* data, std::size_t size)
{
    StreamMap* const streams = streamCache(type);
    if (_dontCache || streams == nullptr)
        return;

    // A new vector replaces the old one instead of being written over it, so bytes handed out
    // earlier by lookupCachedStream do not change under their holder. Null or empty data stores an
    // empty entry, which a lookup finds, unlike a missing name.
    Tile bytes = std::make_shared<std::vector<char>>();
    if (data != nullptr && size > 0)
        bytes->assign(data, data + size);
    (*streams)[name] = bytes;
}

// Shares the stored bytes without copying them; a null result means that the type or name is
// unknown.
TileCache::Tile TileCache::lookupCachedStream(StreamType type, const std::string& name) const
{
    const StreamMap* const streams = streamCache(type);
    if (streams == nullptr)
        return Tile();

    const auto found = streams->find(name);
    if (found == streams->end())
        return Tile();

    LOG_TRC("Found stream cache tile: " << name << " of size " << found->second->size()
                                        << " bytes");
    return found->second;
}

bool TileCache::getTextStream(StreamType type, const std::string& name, std::string& text) const
{
    const StreamMap* const streams = streamCache(type);
    const auto found = streams ? streams->find(name) : StreamMap::const_iterator();
    // The null test must come first: found is then a default iterator, which may not be compared
    // with a map's end.
    if (streams == nullptr || found == streams->end())
    {
        LOG_INF("Could not open " << name);
        return false;
    }

    const std::vector<char>& bytes = *found->second;
    std::size_t length = bytes.size();
    // Just one closing newline is dropped, so "a\n\n" is returned as "a\n".
    if (length > 0 && bytes[length - 1] == '\n')
        --length;
    text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    LOG_INF("Read '" << abbreviated(text) << "' from " << name);
    return true;
}

void TileCache::removeStream(StreamType type, const std::string& name)
{
    StreamMap* const streams = streamCache(type);
    if (streams == nullptr)
        return;

    const auto found = streams->find(name);
    if (found == streams->end())
        return;

    LOG_INF("Removed file: " << name);
    streams->erase(found);
}
