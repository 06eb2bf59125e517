/*
 * Turns raw values into readable text, and hex text back into bytes. dumpHex writes a buffer to a
 * stream row by row, taking the content of each row from stringifyHexLine, whose padding keeps the
 * columns aligned where the data ends. dataFromHexString goes the other way through hexDigitValue,
 * and symbolicErrno looks errno values up in a fixed table. The functions share no changing state.
 */
#include "HexUtil.hpp"

#include <cstdio>

namespace Util
{
namespace
{
// Names of the x86-64 generic kernel errno values 1 to 133; gaps are unassigned values.
constexpr const char* ErrnoNames[] = {
    nullptr,         "EPERM",        "ENOENT",          "ESRCH",           "EINTR",
    "EIO",           "ENXIO",        "E2BIG",           "ENOEXEC",         "EBADF",
    "ECHILD",        "EAGAIN",       "ENOMEM",          "EACCES",          "EFAULT",
    "ENOTBLK",       "EBUSY",        "EEXIST",          "EXDEV",           "ENODEV",
    "ENOTDIR",       "EISDIR",       "EINVAL",          "ENFILE",          "EMFILE",
    "ENOTTY",        "ETXTBSY",      "EFBIG",           "ENOSPC",          "ESPIPE",
    "EROFS",         "EMLINK",       "EPIPE",           "EDOM",            "ERANGE",
    "EDEADLK",       "ENAMETOOLONG", "ENOLCK",          "ENOSYS",          "ENOTEMPTY",
    "ELOOP",         nullptr,        "ENOMSG",          "EIDRM",           "ECHRNG",
    "EL2NSYNC",      "EL3HLT",       "EL3RST",          "ELNRNG",          "EUNATCH",
    "ENOCSI",        "EL2HLT",       "EBADE",           "EBADR",           "EXFULL",
    "ENOANO",        "EBADRQC",      "EBADSLT",         nullptr,           "EBFONT",
    "ENOSTR",        "ENODATA",      "ETIME",           "ENOSR",           "ENONET",
    "ENOPKG",        "EREMOTE",      "ENOLINK",         "EADV",            "ESRMNT",
    "ECOMM",         "EPROTO",       "EMULTIHOP",       "EDOTDOT",         "EBADMSG",
    "EOVERFLOW",     "ENOTUNIQ",     "EBADFD",          "EREMCHG",         "ELIBACC",
    "ELIBBAD",       "ELIBSCN",      "ELIBMAX",         "ELIBEXEC",        "EILSEQ",
    "ERESTART",      "ESTRPIPE",     "EUSERS",          "ENOTSOCK",        "EDESTADDRREQ",
    "EMSGSIZE",      "EPROTOTYPE",   "ENOPROTOOPT",     "EPROTONOSUPPORT", "ESOCKTNOSUPPORT",
    "EOPNOTSUPP",    "EPFNOSUPPORT", "EAFNOSUPPORT",    "EADDRINUSE",      "EADDRNOTAVAIL",
    "ENETDOWN",      "ENETUNREACH",  "ENETRESET",       "ECONNABORTED",    "ECONNRESET",
    "ENOBUFS",       "EISCONN",      "ENOTCONN",        "ESHUTDOWN",       "ETOOMANYREFS",
    "ETIMEDOUT",     "ECONNREFUSED", "EHOSTDOWN",       "EHOSTUNREACH",    "EALREADY",
    "EINPROGRESS",   "ESTALE",       "EUCLEAN",         "ENOTNAM",         "ENAVAIL",
    "EISNAM",        "EREMOTEIO",    "EDQUOT",          "ENOMEDIUM",       "EMEDIUMTYPE",
    "ECANCELED",     "ENOKEY",       "EKEYEXPIRED",     "EKEYREVOKED",     "EKEYREJECTED",
    "EOWNERDEAD",    "ENOTRECOVERABLE", "ERFKILL",      "EHWPOISON"
};
constexpr int ErrnoCount = sizeof(ErrnoNames) / sizeof(ErrnoNames[0]);
// The index is the errno value, so an entry lost or added would shift the names after it; a change
// in the count stops the build.
static_assert(ErrnoCount == 134, "errno names cover 0 to 133");

} // namespace

// Gives 0 to 15 for a digit of either case, as 'b' - 'a' + 10 = 11, and -1 for other characters,
// which dataFromHexString tests as negative.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string symbolicErrno(int value)
{
    // The range is tested before the table is read. 2 gives "ENOENT"; 0, 41 (a gap) and 200 come
    // back as decimal digits.
    if (value > 0 && value < ErrnoCount && ErrnoNames[value])
        return ErrnoNames[value];
    return std::to_string(value);
}

std::string stringifyHexLine(const std::vector<char>& buffer, unsigned int offset,
                             unsigned int width)
{
    static const char Digits[] = "0123456789abcdef";
    std::string line;
    // Three characters of hex and one of text per byte, the gaps between groups of eight, and the
    // separator: 69 for a width of 16, of which 68 are used.
    line.reserve(width * 4 + width / 8 + 3);
    for (unsigned int i = 0; i < width; ++i)
    {
        const std::size_t pos = static_cast<std::size_t>(offset) + i;
        if (pos < buffer.size())
        {
            // char may be signed, and a byte such as 0xff would then give a negative index into
            // Digits.
            const unsigned char byte = static_cast<unsigned char>(buffer[pos]);
            line += Digits[byte >> 4];
            line += Digits[byte & 0xf];
            line += ' ';
        }
        else
            line += "   ";
        if ((i + 1) % 8 == 0 && i + 1 < width)
            line += ' ';
    }

    line += " | ";
    for (unsigned int i = 0; i < width; ++i)
    {
        const std::size_t pos = static_cast<std::size_t>(offset) + i;
        // Places past the end count as 0 and so show as '.', like unprintable bytes; the blank hex
        // column tells them apart.
        const unsigned char byte =
            pos < buffer.size() ? static_cast<unsigned char>(buffer[pos]) : 0;
        line += (byte >= 0x20 && byte <= 0x7e) ? static_cast<char>(byte) : '.';
    }
    return line;
}

void dumpHex(std::ostream& os, const char* legend, const char* prefix,
             const std::vector<char>& buffer, bool skipDup, unsigned int width)
{
    // A zero width would never advance.
    if (width == 0)
        width = 1;

    os << legend;
    std::string previous;
    std::size_t elided = 0;
    for (std::size_t offset = 0; offset < buffer.size() + width - 1; offset += width)
    {
        char address[32];
        // At least four hex digits, so 16 prints as 0x0010; larger offsets widen the column and
        // still fit the buffer.
        std::snprintf(address, sizeof(address), "0x%04zx  ", offset);
        os << prefix << address;

        std::string line = stringifyHexLine(buffer, static_cast<unsigned int>(offset), width);
        if (skipDup && line == previous)
            ++elided;
        else
        {
            if (elided > 0)
            {
                os << "... dup " << std::to_string(elided - 1) << "...";
                elided = 0;
            }
            os << line;
        }
        previous.swap(line);
        os << '\n';
    }
    os.flush();
}

bool dataFromHexString(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    // Checked in full before bytes is touched, so a refused text leaves the caller's data as it
    // was. Empty text passes and gives no bytes.
    for (const char c : text)
    {
        if (hexDigitValue(c) < 0)
            return false;
    }

    bytes.clear();
    bytes.reserve(text.size() / 2);
    // "1aF0" gives 1 * 16 + 10 = 26 and 15 * 16 + 0 = 240.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(
            static_cast<unsigned char>(hexDigitValue(text[i]) * 16 + hexDigitValue(text[i + 1])));
    return true;
}
} // namespace Util
