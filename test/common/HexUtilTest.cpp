/*
 * Pins the exact results of the hex and errno helpers in Util with tables of input and expected
 * output. The errno tests compare numbers with the platform's own macro names. The dump tests
 * build their expected lines with stringifyHexLine, so they check addresses, prefixes, elision and
 * padding, while the layout of a single line is fixed by the strings spelled out in the two
 * StringifyHexLine tests. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "HexUtil.hpp"

namespace
{
// A count of zero or less gives an empty string. A count of 2 with "30 " gives "30 30 ", keeping
// the blank that follows each byte in the hex part of a line.
std::string repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}
} // namespace

TEST(HexUtilTest, SymbolicErrnoMatchesThePlatformNames)
{
// The plain use of name expands to its number while #name keeps the spelling, so on Linux
// ERRNO_CASE(EPERM) becomes { 1, "EPERM" } and the two cannot drift apart.
#define ERRNO_CASE(name) { name, #name }
    // One name is listed per number. Where Linux has two names for a number, as EAGAIN and
    // EWOULDBLOCK for 11, the row must use the one symbolicErrno returns. The 133 numbers less the
    // unassigned 41 and 58 give the 131 rows counted below.
    const std::vector<std::pair<int, const char*>> cases = {
        ERRNO_CASE(EPERM),        ERRNO_CASE(ENOENT),       ERRNO_CASE(ESRCH),
        ERRNO_CASE(EINTR),        ERRNO_CASE(EIO),          ERRNO_CASE(ENXIO),
        ERRNO_CASE(E2BIG),        ERRNO_CASE(ENOEXEC),      ERRNO_CASE(EBADF),
        ERRNO_CASE(ECHILD),       ERRNO_CASE(EAGAIN),       ERRNO_CASE(ENOMEM),
        ERRNO_CASE(EACCES),       ERRNO_CASE(EFAULT),       ERRNO_CASE(ENOTBLK),
        ERRNO_CASE(EBUSY),        ERRNO_CASE(EEXIST),       ERRNO_CASE(EXDEV),
        ERRNO_CASE(ENODEV),       ERRNO_CASE(ENOTDIR),      ERRNO_CASE(EISDIR),
        ERRNO_CASE(EINVAL),       ERRNO_CASE(ENFILE),       ERRNO_CASE(EMFILE),
        ERRNO_CASE(ENOTTY),       ERRNO_CASE(ETXTBSY),      ERRNO_CASE(EFBIG),
        ERRNO_CASE(ENOSPC),       ERRNO_CASE(ESPIPE),       ERRNO_CASE(EROFS),
        ERRNO_CASE(EMLINK),       ERRNO_CASE(EPIPE),        ERRNO_CASE(EDOM),
        ERRNO_CASE(ERANGE),       ERRNO_CASE(EDEADLK),      ERRNO_CASE(ENAMETOOLONG),
        ERRNO_CASE(ENOLCK),       ERRNO_CASE(ENOSYS),       ERRNO_CASE(ENOTEMPTY),
        ERRNO_CASE(ELOOP),        ERRNO_CASE(ENOMSG),       ERRNO_CASE(EIDRM),
        ERRNO_CASE(ECHRNG),       ERRNO_CASE(EL2NSYNC),     ERRNO_CASE(EL3HLT),
        ERRNO_CASE(EL3RST),       ERRNO_CASE(ELNRNG),       ERRNO_CASE(EUNATCH),
        ERRNO_CASE(ENOCSI),       ERRNO_CASE(EL2HLT),       ERRNO_CASE(EBADE),
        ERRNO_CASE(EBADR),        ERRNO_CASE(EXFULL),       ERRNO_CASE(ENOANO),
        ERRNO_CASE(EBADRQC),      ERRNO_CASE(EBADSLT),      ERRNO_CASE(EBFONT),
        ERRNO_CASE(ENOSTR),       ERRNO_CASE(ENODATA),      ERRNO_CASE(ETIME),
        ERRNO_CASE(ENOSR),        ERRNO_CASE(ENONET),       ERRNO_CASE(ENOPKG),
        ERRNO_CASE(EREMOTE),      ERRNO_CASE(ENOLINK),      ERRNO_CASE(EADV),
        ERRNO_CASE(ESRMNT),       ERRNO_CASE(ECOMM),        ERRNO_CASE(EPROTO),
        ERRNO_CASE(EMULTIHOP),    ERRNO_CASE(EDOTDOT),      ERRNO_CASE(EBADMSG),
        ERRNO_CASE(EOVERFLOW),    ERRNO_CASE(ENOTUNIQ),     ERRNO_CASE(EBADFD),
        ERRNO_CASE(EREMCHG),      ERRNO_CASE(ELIBACC),      ERRNO_CASE(ELIBBAD),
        ERRNO_CASE(ELIBSCN),      ERRNO_CASE(ELIBMAX),      ERRNO_CASE(ELIBEXEC),
        ERRNO_CASE(EILSEQ),       ERRNO_CASE(ERESTART),     ERRNO_CASE(ESTRPIPE),
        ERRNO_CASE(EUSERS),       ERRNO_CASE(ENOTSOCK),     ERRNO_CASE(EDESTADDRREQ),
        ERRNO_CASE(EMSGSIZE),     ERRNO_CASE(EPROTOTYPE),   ERRNO_CASE(ENOPROTOOPT),
        ERRNO_CASE(EPROTONOSUPPORT), ERRNO_CASE(ESOCKTNOSUPPORT), ERRNO_CASE(EOPNOTSUPP),
        ERRNO_CASE(EPFNOSUPPORT), ERRNO_CASE(EAFNOSUPPORT), ERRNO_CASE(EADDRINUSE),
        ERRNO_CASE(EADDRNOTAVAIL), ERRNO_CASE(ENETDOWN),    ERRNO_CASE(ENETUNREACH),
        ERRNO_CASE(ENETRESET),    ERRNO_CASE(ECONNABORTED), ERRNO_CASE(ECONNRESET),
        ERRNO_CASE(ENOBUFS),      ERRNO_CASE(EISCONN),      ERRNO_CASE(ENOTCONN),
        ERRNO_CASE(ESHUTDOWN),    ERRNO_CASE(ETOOMANYREFS), ERRNO_CASE(ETIMEDOUT),
        ERRNO_CASE(ECONNREFUSED), ERRNO_CASE(EHOSTDOWN),    ERRNO_CASE(EHOSTUNREACH),
        ERRNO_CASE(EALREADY),     ERRNO_CASE(EINPROGRESS),  ERRNO_CASE(ESTALE),
        ERRNO_CASE(EUCLEAN),      ERRNO_CASE(ENOTNAM),      ERRNO_CASE(ENAVAIL),
        ERRNO_CASE(EISNAM),       ERRNO_CASE(EREMOTEIO),    ERRNO_CASE(EDQUOT),
        ERRNO_CASE(ENOMEDIUM),    ERRNO_CASE(EMEDIUMTYPE),  ERRNO_CASE(ECANCELED),
        ERRNO_CASE(ENOKEY),       ERRNO_CASE(EKEYEXPIRED),  ERRNO_CASE(EKEYREVOKED),
        ERRNO_CASE(EKEYREJECTED), ERRNO_CASE(EOWNERDEAD),   ERRNO_CASE(ENOTRECOVERABLE),
        ERRNO_CASE(ERFKILL),      ERRNO_CASE(EHWPOISON),
    };
#undef ERRNO_CASE
    // Every assigned value of 1 to 133 exactly once.
    EXPECT_EQ(131u, cases.size());
    for (const auto& entry : cases)
        EXPECT_EQ(entry.second, Util::symbolicErrno(entry.first)) << "errno " << entry.first;
}

TEST(HexUtilTest, SymbolicErrnoAliasesGapsAndOutOfRange)
{
    // 11, 35 and 95 have a second name on Linux, and these rows fix which one wins. A number
    // without a name comes back as decimal text, which covers the gaps 41 and 58, zero, negatives
    // and both ends of int. The minimum is written as a subtraction because the literal 2147483648
    // does not fit an int.
    const std::vector<std::pair<int, std::string>> cases = {
        { 11, "EAGAIN" },   { 35, "EDEADLK" }, { 95, "EOPNOTSUPP" }, { 1, "EPERM" },
        { 133, "EHWPOISON" }, { 41, "41" },    { 58, "58" },         { 0, "0" },
        { -1, "-1" },       { 134, "134" },    { -2147483647 - 1, "-2147483648" },
        { 2147483647, "2147483647" },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.second, Util::symbolicErrno(entry.first)) << "errno " << entry.first;
}

TEST(HexUtilTest, StringifyHexLineFullLine)
{
    const std::vector<char> buffer(32, 'A');
    const std::string group = repeat("41 ", 8);
    // The extra blank stands between groups of eight, not after the last one: 32 bytes give 96
    // characters of "41 " and 3 blanks between the groups, then the separator and 32 letters.
    const std::string expected =
        group + ' ' + group + ' ' + group + ' ' + group + " | " + std::string(32, 'A');
    EXPECT_EQ(expected, Util::stringifyHexLine(buffer, 0, 32));
}

TEST(HexUtilTest, StringifyHexLineCases)
{
    struct Case
    {
        std::vector<char> buffer;
        unsigned offset;
        unsigned width;
        std::string expected;
    };
    // A position takes three characters in the hex part whether or not a byte is there, which
    // keeps the text columns aligned. For 3 bytes at width 4 that is "61 0a 7a ", three blanks and
    // then " | ". The byte '\x80' must print as 80 even where char is signed and its value is
    // -128. An offset past the end gives a line of padding only.
    const std::vector<Case> cases = {
        // Past the end: blanks in the hex part, dots in the text part.
        { { 'a', '\n', 'z' }, 0, 4, "61 0a 7a     | a.z." },
        // High bytes are hex digits and dots; DEL is not printable.
        { { '\x80', '\xff', '\x7f', ' ', '~' }, 0, 5, "80 ff 7f 20 7e  | ... ~" },
        // The offset selects the bytes; an extra blank after every 8th position only.
        { std::vector<char>(13, '0'), 4, 9, repeat("30 ", 8) + " 30  | 000000000" },
        { std::vector<char>(12, '0'), 4, 9, repeat("30 ", 8) + "     | 00000000." },
        { std::vector<char>(12, '0'), 8, 8, "30 30 30 30 " + std::string(12, ' ') + " | 0000...." },
        { {}, 0, 2, "       | .." },
        { { 'x' }, 5, 1, "    | ." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Util::stringifyHexLine(c.buffer, c.offset, c.width))
            << "offset " << c.offset << " width " << c.width;
}

TEST(HexUtilTest, DumpHexElidesDuplicateLines)
{
    // 96 bytes at width 32 make three equal lines at 0x00, 0x20 and 0x40, followed by a padding
    // line at 0x60.
    const std::vector<char> buffer(96, '\0');
    std::ostringstream oss;
    Util::dumpHex(oss, "legend:\n", "\t", buffer, true, 32);

    const std::string zeros = Util::stringifyHexLine(buffer, 0, 32);
    const std::string padding = Util::stringifyHexLine(buffer, 96, 32);
    // A repeated line keeps its address but loses its content. The padding line has blanks where
    // the others have "00", so it differs, ends the run and carries the dup note in front of its
    // content. The note reads 1 here although two addresses stand bare.
    const std::string expected = "legend:\n"
                                 "\t0x0000  " + zeros + "\n"
                                 "\t0x0020  \n"
                                 "\t0x0040  \n"
                                 "\t0x0060  ... dup 1..." + padding + "\n";
    EXPECT_EQ(expected, oss.str());
}

TEST(HexUtilTest, DumpHexWithoutSkippingAndOfSmallBuffers)
{
    struct Case
    {
        std::vector<char> buffer;
        bool skipDup;
        unsigned width;
        std::vector<unsigned> offsets;
    };
    // Worked through with offsets below size + width - 1: size 8 at width 4 gives a bound of 11
    // and offsets 0, 4, 8; size 5 gives 8 and stops after 4; size 6 gives 9 and so adds 8. The
    // empty buffer at width 32 gives 31, hence offset 0 alone. In the rows with skipDup set no two
    // neighbouring lines are equal, so nothing is elided.
    const std::vector<Case> cases = {
        // Every line in full, with a padding line after data that fills whole lines.
        { std::vector<char>(8, 'q'), false, 4, { 0, 4, 8 } },
        // An empty buffer still gets one padding line.
        { {}, true, 32, { 0 } },
        // The bound is size + width - 1: a padding line follows unless the last line
        // holds a single byte.
        { std::vector<char>(5, 'q'), true, 4, { 0, 4 } },
        { std::vector<char>(6, 'q'), true, 4, { 0, 4, 8 } },
    };
    for (const Case& c : cases)
    {
        std::string expected = "L";
        for (const unsigned offset : c.offsets)
        {
            // The longest result for a 32-bit offset is "0x", 8 digits, 2 blanks and the
            // terminator, 13 characters in all.
            char address[16];
            std::snprintf(address, sizeof(address), "0x%04x  ", offset);
            expected += std::string(">") + address +
                        Util::stringifyHexLine(c.buffer, offset, c.width) + '\n';
        }
        std::ostringstream oss;
        Util::dumpHex(oss, "L", ">", c.buffer, c.skipDup, c.width);
        EXPECT_EQ(expected, oss.str()) << "size " << c.buffer.size();
    }
}

TEST(HexUtilTest, DumpHexOffsetsAreWideHexAndLeaveTheStreamAlone)
{
    // The size is chosen so that the last data line starts at 0x10000, the first address needing
    // five digits. The byte values repeat only every 256 bytes, so neighbouring lines differ and
    // skipDup elides none of the data.
    std::vector<char> buffer(0x10010);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(i);
    std::ostringstream oss;
    Util::dumpHex(oss, "", "", buffer, true, 16);
    const std::string dump = oss.str();
    // The leading newline in the search text ties the address to the start of a line. Four digits
    // are a minimum width, not a limit, as the next check shows.
    EXPECT_NE(std::string::npos, dump.find("\n0x00f0  f0 f1 "));
    EXPECT_NE(std::string::npos, dump.find("\n0x10000  00 01 "));
    // If the dump left the stream in hex mode, this would append "ff"; a leftover width or fill
    // could show here too. The substr call drops the dump and keeps only what was added after it.
    oss << 255;
    EXPECT_EQ("255", oss.str().substr(dump.size()));
}

TEST(HexUtilTest, DataFromHexString)
{
    struct Case
    {
        std::string text;
        bool ok;
        std::vector<unsigned char> bytes;
    };
    // Serves as the prior content of the output vector. A failed parse must leave it as it is, and
    // a successful one must replace it rather than append: the empty text is valid and turns { 7,
    // 7 } into an empty vector.
    const std::vector<unsigned char> untouched = { 7, 7 };
    // Besides an odd length, the failing rows hold a blank, a sign and a 0x prefix, which
    // strtol-like parsers accept. The last row passes its length explicitly, since a plain literal
    // would end at the NUL and be rejected for its odd length instead.
    const std::vector<Case> cases = {
        { "", true, {} },
        { "0a", true, { 10 } },
        { "FF00fF", true, { 255, 0, 255 } },
        { "0123456789abcdefABCDEF", true,
          { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef } },
        { "abc", false, untouched },
        { "0g", false, untouched },
        { "zz", false, untouched },
        { " a", false, untouched },
        { "0x", false, untouched },
        { "-1", false, untouched },
        { std::string("0\0", 2), false, untouched },
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = untouched;
        EXPECT_EQ(c.ok, Util::dataFromHexString(c.text, bytes)) << '"' << c.text << '"';
        EXPECT_EQ(c.bytes, bytes) << '"' << c.text << '"';
    }
}

TEST(HexUtilTest, HexDigitValueTakesBothCasesAndNothingNextToThem)
{
    // The rows with -1 include the characters directly before and after each digit range, such as
    // '/' and ':' around '0' to '9', so a bound that is off by one fails.
    const struct
    {
        char c;
        int value;
    } cases[] = {
        { '0', 0 },  { '9', 9 },  { 'a', 10 }, { 'f', 15 }, { 'A', 10 }, { 'F', 15 },
        { '/', -1 }, { ':', -1 }, { '@', -1 }, { 'G', -1 }, { '`', -1 }, { 'g', -1 },
        { ' ', -1 }, { '\0', -1 },
    };
    // The cast makes the failure message show a number, as a NUL or a blank would be unreadable
    // there.
    for (const auto& c : cases)
        EXPECT_EQ(c.value, Util::hexDigitValue(c.c)) << static_cast<int>(c.c);
}
