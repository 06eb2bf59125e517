#include "LoginBackoff.hpp"

#include <algorithm>

LoginBackoff& LoginBackoff::instance()
{
    static LoginBackoff backoff;
    return backoff;
}

std::chrono::milliseconds LoginBackoff::waitFor(const std::string& address,
                                                Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _clients.find(address);
    if (it == _clients.end() || it->second.until <= now)
        return std::chrono::milliseconds::zero();
    return std::chrono::duration_cast<std::chrono::milliseconds>(it->second.until - now);
}

void LoginBackoff::failed(const std::string& address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_clients.size() >= MaxClients && _clients.find(address) == _clients.end())
        forgetOldest();
    Client& client = _clients[address];
    client.failures = std::min(client.failures + 1, FreeFailures + 16);
    if (client.failures <= FreeFailures)
        return;
    const int doublings = client.failures - FreeFailures - 1;
    const auto delay = std::min<std::chrono::milliseconds>(FirstDelay * (1 << doublings), MaxDelay);
    client.until = now + delay;
}

void LoginBackoff::succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _clients.erase(address);
}

void LoginBackoff::forgetOldest()
{
    auto oldest = _clients.begin();
    for (auto it = _clients.begin(); it != _clients.end(); ++it)
        if (it->second.until < oldest->second.until)
            oldest = it;
    if (oldest != _clients.end())
        _clients.erase(oldest);
}
