// One protocol message, parsed once and shared by pointer between its readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "StringVector.hpp"

// Thread: any; immutable once made.
class Message
{
public:
    enum class Dir : std::int32_t
    {
        In = 0,
        Out = 1
    };

    /// How the payload is sent: Binary goes out in binary WebSocket frames.
    enum class Type : std::int32_t
    {
        Text = 0,
        JSON = 1,
        Binary = 2
    };

    Message(const char* data, std::size_t size, Dir dir);
    Message(const std::string& message, Dir dir);
    /// Reserves room for reserve bytes of payload, so that a large reply (a tile) can be
    /// appended without reallocating.
    Message(const std::string& message, Dir dir, std::size_t reserve);

    /// The routing prefix (a first word with "-", such as a session target), or empty.
    const std::string& forwardToken() const { return _forwardToken; }
    /// The message without the forward token; writable until the message is handed on.
    std::vector<char>& data() { return _data; }
    const std::vector<char>& data() const { return _data; }
    std::size_t size() const { return _data.size(); }
    const StringVector& tokens() const { return _tokens; }
    /// "i" or "o" and the process-wide sequence number.
    const std::string& id() const { return _id; }
    const std::string& firstLine() const { return _firstLine; }
    /// The id and the shortened first line, for log lines.
    const std::string& abbr() const { return _abbr; }
    Type getType() const { return _type; }
    bool isBinary() const { return _type == Type::Binary; }

    /// The shortened first line for a log line; a clipboard key, which grants the view's
    /// clipboard, is left out.
    static std::string abbreviate(const char* data, int length);

    /// The payload from the end of the first token on, when the second token opens a JSON
    /// object; else empty.
    std::string jsonString() const;

private:
    static std::string makeId(Dir dir);
    static std::string hideClipboardKey(const std::string& text);

    /// Splits off the forward token and fills the payload and its tokens.
    void parse(const char* data, std::size_t size, std::size_t reserve);
    Type detectType() const;
    std::string payloadFirstLine() const;

    std::string _forwardToken;
    std::vector<char> _data;
    StringVector _tokens;
    std::string _id;
    std::string _firstLine;
    std::string _abbr;
    Type _type = Type::Text;
};
