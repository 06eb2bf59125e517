/*
 * Builds a log line in a fixed buffer, cutting text off at its end, then hands the finished bytes
 * over in a single call.
 */
#include "SignalLine.hpp"

namespace Log
{
SignalLine::SignalLine(const char* level)
    : _end(level ? writeSignalPrefix(_buffer, level) : _buffer)
{
}

SignalLine& SignalLine::operator<<(const char* text)
{
    char* const last = _buffer + Capacity;
    while (*text && _end < last)
        *_end++ = *text++;
    return *this;
}

SignalLine& SignalLine::operator<<(std::size_t number)
{
    // Twenty digits and the terminator fit.
    char digits[24];
    *to_ascii(digits, number) = '\0';
    return *this << digits;
}

void SignalLine::write() const { signalLogBytes(_buffer, size()); }
} // namespace Log
