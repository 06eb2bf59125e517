#include "WopiNames.hpp"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <vector>

#include "Log.hpp"

namespace
{
bool isControl(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string lastPathElement(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Thread: the caller's; one conversion descriptor per call.
class Utf7Converter
{
public:
    Utf7Converter()
        : _cd(::iconv_open("UTF-7", "UTF-8"))
    {
    }

    ~Utf7Converter()
    {
        if (isOpen())
            ::iconv_close(_cd);
    }

    Utf7Converter(const Utf7Converter&) = delete;
    Utf7Converter& operator=(const Utf7Converter&) = delete;

    bool isOpen() const { return _cd != reinterpret_cast<iconv_t>(-1); }

    /// False when the input is not valid UTF-8 or the output does not fit.
    bool convert(const std::string& input, std::string& output)
    {
        std::vector<char> in(input.begin(), input.end());
        std::vector<char> out(input.size() * 8 + 8);
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();

        if (::iconv(_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return false;
        // The encoder's final state: a pending base64 run is completed here.
        if (::iconv(_cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return false;

        output.assign(out.data(), outPtr);
        return true;
    }

private:
    iconv_t _cd;
};
} // namespace

namespace Wopi
{
bool hasControlCharacters(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), isControl);
}

std::string defaultTargetName(const std::string& fileName)
{
    const std::string last = lastPathElement(fileName);
    const std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? "." : last.substr(dot);
}

std::string toUtf7(const std::string& fileName)
{
    const std::string fallback = defaultTargetName(fileName);
    Utf7Converter converter;
    if (!converter.isOpen())
    {
        LOG_ERR("Failed to initialize iconv for UTF-7 conversion, using '" << fallback << "'.");
        return fallback;
    }

    std::string converted;
    if (!converter.convert(fileName, converted))
    {
        LOG_ERR("Failed to convert '" << fileName << "' to UTF-7, using '" << fallback << "'.");
        return fallback;
    }

    LOG_TRC("Converted '" << fileName << "' to UTF-7 as '" << converted << "'.");
    return converted;
}
} // namespace Wopi
