// What every fuzz target shares: quiet logging that still formats every line, the check
// that reports a broken invariant, and the split of an input into its control and data parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include "Log.hpp"

namespace Fuzz
{
/// Log statements run at every level (their formatting is code under test) into a channel
/// that drops them.
inline void quietLogging()
{
    Poco::Logger& logger = Log::logger();
    logger.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel()));
    logger.setLevel(Poco::Message::PRIO_TRACE);
}

/// A broken invariant is a finding like a crash: abort, so the fuzzer saves the input.
[[noreturn]] inline void fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

/// The input as the first bytes that steer the target and the bytes it decodes.
class Input
{
public:
    Input(const uint8_t* data, std::size_t size)
        : _data(reinterpret_cast<const char*>(data))
        , _size(size)
    {
    }

    /// The next steering byte, 0 when none is left.
    uint8_t take()
    {
        if (_pos >= _size)
            return 0;
        return static_cast<uint8_t>(_data[_pos++]);
    }

    /// The text up to the next '\n' (not included), for a target with several text parts.
    std::string takeLine()
    {
        std::size_t end = _pos;
        while (end < _size && _data[end] != '\n')
            ++end;
        std::string line(_data + _pos, end - _pos);
        _pos = end < _size ? end + 1 : end;
        return line;
    }

    /// Everything not taken yet.
    std::string rest() const { return std::string(_data + _pos, _size - _pos); }
    const char* restData() const { return _data + _pos; }
    std::size_t restSize() const { return _size - _pos; }

private:
    const char* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};
} // namespace Fuzz

/// Each target is one translation unit that includes this header: the setup every target
/// needs runs before its first input, under libFuzzer and under the replay alike.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLogging();
    return 0;
}

#define FUZZ_CHECK(condition)                                                                      \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
            ::Fuzz::fail(__FILE__, __LINE__, #condition);                                          \
    } while (false)
