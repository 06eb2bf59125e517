/*
 * Supplies random numbers and random texts, and converts counted ids to and from text. getNext and
 * reseed share one engine behind a mutex, whereas the text makers start from getBytes, which reads
 * the system's random source and uses none of that state. They draw at least as many bytes as the
 * characters asked for, encode them and cut the result to length.
 */
#include "RandomUtil.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sstream>
#include <unistd.h>

#include <Poco/Base64Encoder.h>
#include <Poco/RandomStream.h>

#include "HexUtil.hpp"
#include "Log.hpp"

namespace Util
{
namespace
{
/// The shared generator; never destroyed, so late users at exit stay safe.
// Thread: any; the generator is guarded by _mutex.
struct Generator
{
    Generator() { seed(); }

    // Takes no lock itself: reseed holds _mutex around it, and the constructor runs before any
    // other thread can reach the object.
    void seed()
    {
        const double entropy = _device.entropy();
        // An entropy of 0 means the device reports itself as deterministic; processor time plus
        // process id is then the seed, so that processes differ.
        const auto value = entropy != 0 ? static_cast<std::uint64_t>(_device())
                                        : static_cast<std::uint64_t>(std::clock()) +
                                              static_cast<std::uint64_t>(::getpid());
        _engine.seed(value);
    }

    std::random_device _device;
    std::mt19937_64 _engine;
    std::mutex _mutex;
};

Generator& generator()
{
    // A local static is initialised once even when threads race to it.
    static Generator* const instance = new Generator();
    return *instance;
}

// Make the generator during static initialisation rather than on a first, possibly racing, use.
[[maybe_unused]] const Generator& InitialGenerator = generator();

std::atomic<std::uint32_t> UniqueIdCounter{ 0 };

std::string toHex(const std::vector<char>& bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string result;
    result.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        result += digits[byte >> 4];
        result += digits[byte & 0xf];
    }
    // Each byte gives two digits, so an odd length can be met by cutting: 5 bytes make 10 digits,
    // of which 5 stay, taken from the first 3 bytes.
    result.resize(std::min(length, result.size()));
    return result;
}
} // namespace

namespace rng
{
void reseed()
{
    Generator& gen = generator();
    std::lock_guard<std::mutex> lock(gen._mutex);
    gen.seed();
}

unsigned getNext()
{
    Generator& gen = generator();
    std::lock_guard<std::mutex> lock(gen._mutex);
    // Drawing advances the engine's state, hence the lock; the mask keeps the low half of the
    // 64-bit output.
    return static_cast<unsigned>(gen._engine() & 0xffffffffu);
}

std::vector<char> getBytes(std::size_t length)
{
    std::vector<char> bytes(length);
    if (length > 0)
    {
        Poco::RandomInputStream source;
        source.read(bytes.data(), static_cast<std::streamsize>(length));
    }
    return bytes;
}

std::string getHexString(std::size_t length) { return toHex(getBytes(length), length); }

std::string getHardRandomHexString(std::size_t length)
{
    // Filling the buffer first means that a failed or short read still leaves random bytes, and
    // the full number of digits is returned after the error is logged.
    std::vector<char> bytes = getBytes(length);
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ssize_t got = 0;
    int err = errno;
    if (fd >= 0)
    {
        got = ::read(fd, bytes.data(), length);
        // Saved at once, because later calls may change errno.
        err = errno;
    }
    if (fd < 0 || got < 0 || static_cast<std::size_t>(got) < length)
    {
        // The bytes drawn first stay where the device did not overwrite them.
        LOG_ERR("failed to read " << length << " hard random bytes, got " << (got < 0 ? 0 : got)
                                  << " for hash: " << err);
    }
    if (fd >= 0)
        ::close(fd);
    return toHex(bytes, length);
}

std::string getB64String(std::size_t length)
{
    const std::vector<char> bytes = getBytes(length);
    std::ostringstream oss;
    {
        Poco::Base64Encoder encoder(oss, Poco::BASE64_NO_PADDING);
        // 0 turns off line breaks, which would otherwise end up in the text.
        encoder.rdbuf()->setLineLength(0);
        encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Writes out the last, incomplete group of three bytes; without it the text read from oss
        // could lack its end.
        encoder.close();
    }
    std::string result = oss.str();
    result.resize(std::min(length, result.size()));
    return result;
}

std::string getFilename(std::size_t length)
{
    // Twice the length is drawn to make up for the '+' and '/' dropped below.
    std::string text = getB64String(length * 2);
    std::string result;
    result.reserve(length);
    for (const char c : text)
    {
        if (c == '+' || c == '/' || c == ' ')
            continue;
        result += c;
        if (result.size() == length)
            break;
    }
    return result;
}
} // namespace rng

std::string encodeId(std::uint64_t number, int padding)
{
    std::ostringstream oss;
    oss << std::hex;
    if (padding > 0)
    {
        // The width is a minimum and applies to the next output only: 255 with padding 5 gives
        // "000ff", and longer numbers are not cut.
        oss.width(padding);
        oss.fill('0');
    }
    oss << number;
    return oss.str();
}

std::uint64_t decodeId(const std::string& text)
{
    std::uint64_t value = 0;
    std::size_t pos = 0;
    for (; pos < text.size(); ++pos)
    {
        const int digit = hexDigitValue(text[pos]);
        // Reading ends at the first other character, keeping what came before: "1f/2" gives 31.
        if (digit < 0)
            break;
        // More than 64 bits cannot be an id we made.
        if (value > (UINT64_MAX >> 4))
            return 0;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string UniqueId()
{
    // The atomic increment gives each thread its own count, starting from 0, as in "1234/0".
    return std::to_string(::getpid()) + '/' + std::to_string(UniqueIdCounter++);
}
} // namespace Util
