// A value that start-up sets once and that everyone else only reads.
#pragma once

#include <stdexcept>

template <typename T> class RuntimeConstant
{
public:
    const T& get() const
    {
        if (!_initialized)
            throw std::runtime_error("RuntimeConstant instance read before being initialized.");
        return _value;
    }

    void set(const T& value)
    {
        _value = value;
        _initialized = true;
    }

    bool isInitialized() const { return _initialized; }

private:
    T _value{};
    bool _initialized = false;
};
