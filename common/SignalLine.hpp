// One line written from a signal handler: built on the stack, written with one write(2).
#pragma once

#include <cstddef>

#include "Log.hpp"

namespace Log
{
/// Starts with the line prefix for now and the level tag (none without a tag); texts and numbers are appended up
/// to the buffer's end (the rest is cut), and write() hands it to standard error at once, so
/// that another thread's record cannot come between its parts. Signal-safe: no allocation,
/// no lock. Owned by the stack frame of the one thread that builds it.
class SignalLine
{
public:
    explicit SignalLine(const char* level = "SIG");

    SignalLine(const SignalLine&) = delete;
    SignalLine& operator=(const SignalLine&) = delete;

    SignalLine& operator<<(const char* text);
    SignalLine& operator<<(std::size_t number);

    const char* data() const { return _buffer; }
    std::size_t size() const { return static_cast<std::size_t>(_end - _buffer); }

    void write() const;

private:
    static constexpr std::size_t Capacity = SignalPrefixSize + 1024;

    char _buffer[Capacity];
    char* _end;
};
} // namespace Log
