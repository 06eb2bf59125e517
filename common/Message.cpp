/*
 * Turns raw bytes into a parsed message: parse splits off the routing word, keeps the rest as
 * payload and tokenises the payload's first line. The first line, the log abbreviation and the
 * type are worked out afterwards, so parse has to run first in a constructor; detectType in
 * particular reads both the tokens and the payload's last byte.
 */
#include "Message.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "Log.hpp"
#include "Protocol.hpp"
#include "SecretMask.hpp"

Message::Message(const char* data, std::size_t size, Dir dir)
    : _id(makeId(dir))
{
    parse(data, size, 0);
    _firstLine = payloadFirstLine();
    const int length = static_cast<int>(std::min<std::size_t>(_data.size(), INT_MAX));
    _abbr = _id + ' ' + abbreviate(_data.data(), length);
    _type = detectType();
    LOG_TRC("New message: " << _abbr);
}

Message::Message(const std::string& message, Dir dir)
    : Message(message.data(), message.size(), dir)
{
}

Message::Message(const std::string& message, Dir dir, std::size_t reserve)
    : _id(makeId(dir))
{
    parse(message.data(), message.size(), std::max(message.size(), reserve));
    _firstLine = message.substr(0, message.find('\n'));
    _abbr = _id + ' ' + hideClipboardKey(Util::loggableMessage(message));
    _type = detectType();
    LOG_TRC("New message: " << _abbr);
}

std::string Message::abbreviate(const char* data, int length)
{
    return hideClipboardKey(Util::loggableMessage(data, length));
}

std::string Message::hideClipboardKey(const std::string& text)
{
    static const std::string clipboardKey = "clipboardkey: ";
    if (text.compare(0, clipboardKey.size(), clipboardKey) == 0)
        return clipboardKey + "<hidden>";
    return text;
}

std::string Message::makeId(Dir dir)
{
    // Both directions draw from this one counter, so an incoming message followed by an outgoing
    // one gives "i1", "o2". The atomic add keeps the numbers distinct between threads until 32
    // bits wrap.
    static std::atomic<std::uint32_t> Counter(0);
    const std::uint32_t number = Counter.fetch_add(1) + 1;
    return (dir == Dir::In ? 'i' : 'o') + std::to_string(number);
}

void Message::parse(const char* data, std::size_t size, std::size_t reserve)
{
    if (data == nullptr)
        size = 0;

    if (size > 0)
    {
        const char* blank = static_cast<const char*>(std::memchr(data, ' ', size));
        const std::size_t wordLen = blank ? static_cast<std::size_t>(blank - data) : size;
        // A first word with a dash is the routing word: "child-7 load" leaves "load" as payload.
        // The search ends at the first blank, so a dash in a later word has no effect.
        if (std::memchr(data, '-', wordLen) != nullptr)
            _forwardToken.assign(data, wordLen);
    }

    std::size_t offset = _forwardToken.size();
    while (offset < size && data[offset] == ' ')
        ++offset;

    // Reserving before the assign lets the vector keep the spare room for later appends.
    _data.reserve(reserve);
    if (size > offset)
        _data.assign(data + offset, data + size);

    // Only the first line is tokenised: no need to copy a binary tail with it.
    const auto newline = std::find(_data.begin(), _data.end(), '\n');
    _tokens = Util::tokenize(_data.data(), static_cast<std::size_t>(newline - _data.begin()), ' ');
}

Message::Type Message::detectType() const
{
    // Tested before the JSON check, since a tile's image bytes may happen to end in '}'.
    if (_tokens.equals(0, "tile:") || _tokens.equals(0, "tilecombine:")
        || _tokens.equals(0, "renderfont:") || _tokens.equals(0, "windowpaint:"))
        return Type::Binary;

    if (!_data.empty() && _data.back() == '}')
        return Type::JSON;

    return Type::Text;
}

std::string Message::payloadFirstLine() const
{
    const auto newline = std::find(_data.begin(), _data.end(), '\n');
    return std::string(_data.begin(), newline);
}

std::string Message::jsonString() const
{
    if (_tokens.size() < 2 || _tokens[1].empty() || _tokens[1][0] != '{')
        return std::string();

    // Token positions count from the start of the payload, so the result begins with the blank
    // before '{'.
    const StringToken& first = _tokens.getTokens()[0];
    const std::size_t start = first._index + first._length;
    return std::string(_data.begin() + start, _data.end());
}
