// Slows down guessing of the admin password: after a few failed logins from one client
// address, that address must wait, doubling with each further failure, before its
// credentials are looked at again. Nothing sleeps; an early try is simply refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// Thread: any; _mutex guards _clients.
class LoginBackoff
{
public:
    using Clock = std::chrono::steady_clock;

    /// Failures an address may have before it must wait.
    static constexpr int FreeFailures = 3;
    static constexpr std::chrono::milliseconds FirstDelay { 1000 };
    static constexpr std::chrono::milliseconds MaxDelay { 60000 };
    /// Addresses remembered at most; the oldest waits are forgotten first.
    static constexpr std::size_t MaxClients = 10000;

    static LoginBackoff& instance();

    /// How long the address must still wait; zero when its credentials may be checked now.
    std::chrono::milliseconds waitFor(const std::string& address, Clock::time_point now);

    void failed(const std::string& address, Clock::time_point now);
    void succeeded(const std::string& address);

private:
    struct Client
    {
        int failures = 0;
        Clock::time_point until;
    };

    void forgetOldest();

    std::mutex _mutex;
    /// Guarded by _mutex.
    std::map<std::string, Client> _clients;
};
