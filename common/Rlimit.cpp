/*
 * Turns a three-token "setconfig" line into a resource limit of the calling process.
 * handleSetrlimitCommand finds the key in Keys, scales the number to the unit the kernel expects
 * and hands it to setRLimit, which either only logs it or applies it and reads the result back.
 * Both the requested and the resulting value go through limitText, so 0 and the largest 64-bit
 * value are logged as "unlimited".
 */
#include "Rlimit.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <sys/resource.h>

#include "Log.hpp"

namespace
{
// Thread: any; a value.
struct LimitKey
{
    const char* key;
    // Scales the configured number to unitText's unit: limit_stack_mem_kb 8192 gives 8192 * 1024 =
    // 8388608 bytes.
    std::int64_t factor;
    int resource;
    const char* resourceText;
    const char* unitText;
};

const LimitKey Keys[] = {
    { "limit_virt_mem_mb", 1024 * 1024, RLIMIT_AS, "RLIMIT_AS", "bytes" },
    { "limit_stack_mem_kb", 1024, RLIMIT_STACK, "RLIMIT_STACK", "bytes" },
    { "limit_file_size_mb", 1024 * 1024, RLIMIT_FSIZE, "RLIMIT_FSIZE", "bytes" },
    { "limit_num_open_files", 1, RLIMIT_NOFILE, "RLIMIT_NOFILE", "files" },
};

bool isUnlimited(std::uint64_t value)
{
    return value == 0 || value == std::numeric_limits<std::uint64_t>::max();
}
} // namespace

namespace Rlimit
{
std::string limitText(std::uint64_t value, const std::string& unitText)
{
    return isUnlimited(value) ? "unlimited" : std::to_string(value) + ' ' + unitText;
}

bool handleSetrlimitCommand(const StringVector& tokens)
{
    if (tokens.size() != 3 || !tokens.equals(0, "setconfig"))
        return false;
    for (const LimitKey& key : Keys)
    {
        if (!tokens.equals(1, key.key))
            continue;
        // std::stoi: leading blanks and a sign, digits up to the first other character, and
        // the int range; nothing is changed when it throws.
        const std::int64_t number = std::stoi(tokens[2]);
        // The product is taken in 64 bits: the largest int times 1024 * 1024 stays below 2^51 and
        // cannot overflow.
        const std::uint64_t value = static_cast<std::uint64_t>(number * key.factor);
        setRLimit(value, key.resource, key.resourceText, key.unitText);
        return true;
    }
    return false;
}

void setRLimit(std::uint64_t value, int resource, const std::string& resourceText,
               const std::string& unitText)
{
    const rlim_t limit = isUnlimited(value) ? RLIM_INFINITY : static_cast<rlim_t>(value);
    const std::string text = limitText(value, unitText);
    if (resource == RLIMIT_FSIZE || resource == RLIMIT_NOFILE)
    {
        LOG_INF("Ignored setting " << resourceText << " to " << text << '.');
        return;
    }

    struct rlimit wanted;
    // With the hard limit lowered as well, an unprivileged process cannot raise it again.
    wanted.rlim_cur = wanted.rlim_max = limit;
    if (::setrlimit(resource, &wanted) != 0)
        LOG_SYS("Failed to set " << resourceText << " to " << text << '.');

    // Read back even when setrlimit failed, so the log shows the limit really in force.
    struct rlimit now;
    if (::getrlimit(resource, &now) != 0)
    {
        LOG_SYS("Failed to get " << resourceText << '.');
        return;
    }
    // RLIM_INFINITY becomes 0, which limitText prints as "unlimited".
    const std::uint64_t hard =
        now.rlim_max == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(now.rlim_max);
    LOG_INF(resourceText << " is " << limitText(hard, unitText) << " after setting it to " << text
                         << '.');
}
} // namespace Rlimit
