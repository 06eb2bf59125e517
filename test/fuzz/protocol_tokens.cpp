// Protocol token readers: the name=value readers of ZORVProtocol, the version parser, log
// shortening and the StringVector tokenizers, checked against plain re-readings.
// Input: one byte choosing the delimiter, the token name up to the first '\n', then the
// message.
// libFuzzer: -max_len=8192
#include <cctype>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "FuzzSupport.hpp"
#include "Protocol.hpp"
#include "StringVector.hpp"

namespace
{
/// A base-10 number as the readers document it: blanks, a sign, digits, anything after.
struct Number
{
    // Separates text with no number in it from a number that is zero: the readers refuse the first
    // and accept the second.
    bool digits = false;
    bool negative = false;
    /// Saturated at 2^64: enough to tell every range apart.
    unsigned long long magnitude = 0;
    // Once set it stays set. The digit that did not fit is dropped, so magnitude no longer holds
    // the number and overflow has to be tested first.
    bool overflow = false;
};

// Plain reading that the results of the protocol readers are compared with. For " -12x" it gives
// digits, negative and magnitude 12; text without digits leaves digits false.
Number readNumber(const std::string& text)
{
    Number number;
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    // One sign at most is taken, so "+-5" stops at the second sign and has no digits.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        number.negative = text[pos++] == '-';
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
    {
        number.digits = true;
        const unsigned digit = text[pos] - '0';
        // The limit is tested before the multiplication because unsigned arithmetic would wrap
        // silently and turn a huge number into a small one that seems to fit.
        if (number.magnitude > (std::numeric_limits<unsigned long long>::max() - digit) / 10)
            number.overflow = true;
        else
            number.magnitude = number.magnitude * 10 + digit;
    }
    return number;
}

// Looks at the range only; callers test digits themselves, since text without a number has
// magnitude 0 and would pass.
bool fitsInt32(const Number& n)
{
    if (n.overflow)
        return false;
    // The negative side reaches one further: -2147483648 fits an int, 2147483648 does not.
    return n.negative ? n.magnitude <= 2147483648ull : n.magnitude <= 2147483647ull;
}

/// "name=" and at least one byte after it.
bool hasValue(const std::string& token, const std::string& name, std::string& text)
{
    // The length test comes first, which keeps token[name.size()] inside the token. With the name
    // "ver", "ver=" has 4 bytes and is refused, while "ver=7" gives "7".
    if (token.size() <= name.size() + 1 || token.compare(0, name.size(), name) != 0 ||
        token[name.size()] != '=')
        return false;
    text = token.substr(name.size() + 1);
    return true;
}

/// Checks every reader of one token, each against the plain reading.
void checkToken(const std::string& token, const std::string& name)
{
    std::string text;
    // Without a match text stays empty, so the number read from it has no digits.
    const bool matches = hasValue(token, name, text);
    // The value text ends at the first NUL: the readers see a C string.
    const Number number = readNumber(text.substr(0, text.find('\0')));

    // The start value 777 shows whether a refusing reader wrote to its output: text without digits
    // must leave 0, while a missing name or a number out of range must leave 777.
    int value = 777;
    const bool intRead = ZORVProtocol::getTokenInteger(token, name, value);
    FUZZ_CHECK(intRead == (matches && number.digits && fitsInt32(number)));
    // The sign is applied in long long because 2147483648, the magnitude of the lowest int, does
    // not itself fit an int.
    if (intRead)
        FUZZ_CHECK(value == (number.negative ? -static_cast<long long>(number.magnitude)
                                             : static_cast<long long>(number.magnitude)));
    else
        FUZZ_CHECK(value == (matches && !number.digits ? 0 : 777));

    std::uint64_t u64 = 777;
    // A minus sign is accepted only before zero: "-0" reads as 0, "-1" is refused.
    const bool u64Fits = !number.overflow && (!number.negative || number.magnitude == 0);
    const bool u64Read = ZORVProtocol::getTokenUInt64(token, name, u64);
    FUZZ_CHECK(u64Read == (matches && number.digits && u64Fits));
    if (u64Read)
        FUZZ_CHECK(u64 == number.magnitude);
    else
        FUZZ_CHECK(u64 == (matches && !number.digits ? 0 : 777));

    std::uint32_t u32 = 777;
    const bool u32Read = ZORVProtocol::getTokenUInt32(token, name, u32);
    // Tied to the 64-bit result: the 32-bit reader must accept exactly those numbers up to
    // 4294967295, so 4294967296 is read by one and refused by the other.
    FUZZ_CHECK(u32Read == (u64Read && number.magnitude <= 0xffffffffull));
    if (u32Read)
        FUZZ_CHECK(u32 == number.magnitude);
    else
        FUZZ_CHECK(u32 == (matches && !number.digits ? 0 : 777));

    // A token with an empty value, "name=", passes whichever way the reader answers: success must
    // rebuild the token, and a refusal is accepted because hasValue does not count it as a match.
    std::string string;
    if (ZORVProtocol::getTokenString(token, name, string))
        FUZZ_CHECK(token == name + '=' + string);
    else
        FUZZ_CHECK(!matches);

    static const std::map<std::string, int> Keywords = { { "", 0 }, { "a", 1 }, { "on", 2 } };
    int keyword = -1;
    // Only a success is checked: the result must be one of the map's values and not the initial
    // -1.
    if (ZORVProtocol::getTokenKeyword(token, name, Keywords, keyword))
        FUZZ_CHECK(keyword >= 0 && keyword <= 2);
}

/// Tokens are non-empty pieces of the first line, in order, free of the delimiter.
void checkTokens(const StringVector& tokens, const std::string& text, char delimiter)
{
    const std::string line = text.substr(0, text.find('\n'));
    std::string joined;
    std::size_t previousEnd = 0;
    for (const StringToken& token : tokens)
    {
        FUZZ_CHECK(token._length > 0);
        // Starting no earlier than the previous end rules out overlapping and reordered tokens. In
        // "a b" the tokens are at 0 and 2, and the first ends at 1.
        FUZZ_CHECK(token._index >= previousEnd);
        FUZZ_CHECK(token._index + token._length <= line.size());
        const std::string piece = tokens.getParam(token);
        FUZZ_CHECK(piece.find(delimiter) == std::string::npos);
        joined += piece;
        previousEnd = token._index + token._length;
    }
    // The checks on single tokens would not notice a lost one, so the pieces together must give
    // the line without its delimiters: "a,,b" split at ',' gives "ab".
    std::string expected;
    for (char c : line)
        if (c != delimiter)
            expected += c;
    // A line starting with NUL has no tokens at all.
    if (line.empty() || line[0] != '\0')
        FUZZ_CHECK(joined == expected);
    // The vector keeps the whole text, including what follows the first newline, although tokens
    // come from the first line only.
    FUZZ_CHECK(tokens.getString() == text);
}

void checkAnyOf(const std::string& text, const char* delimiters)
{
    const StringVector tokens = Util::tokenizeAnyOf(text, delimiters);
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        FUZZ_CHECK(!token.empty() && token.front() != ' ' && token.back() != ' ');
        for (const char* d = delimiters; *d; ++d)
            FUZZ_CHECK(token.find(*d) == std::string::npos);
        // The text form compares a C string: a token with a NUL cannot equal it.
        if (token.find('\0') == std::string::npos)
            FUZZ_CHECK(tokens.equals(i, token.c_str()));
        // Comparing the token with itself also covers tokens holding a NUL, which the C string
        // form above has to skip.
        FUZZ_CHECK(tokens.equals(i, tokens, i));
    }
    // An index one past the last token must read as an empty string.
    FUZZ_CHECK(tokens[tokens.size()].empty());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    // A char array and not a string literal, so the NUL is a delimiter like the others and sizeof
    // counts exactly the five entries.
    static const char Delimiters[] = { ' ', ',', '=', '\0', '.' };
    const char delimiter = Delimiters[input.take() % sizeof(Delimiters)];
    const std::string name = input.takeLine();
    const std::string message = input.rest();

    const auto asInt = Util::i32FromString(message);
    const Number number = readNumber(message.substr(0, message.find('\0')));
    FUZZ_CHECK(asInt.second == (number.digits && fitsInt32(number)));

    const StringVector tokens = Util::tokenize(message, delimiter);
    checkTokens(tokens, message, delimiter);
    // The pointer and size form must find as many tokens as the string form; the tokens themselves
    // are not compared here.
    const StringVector copied = Util::tokenize(message.data(), message.size(), delimiter);
    FUZZ_CHECK(copied.size() == tokens.size());

    if (!name.empty())
    {
        // The message is first tried whole as a single token, blanks and newlines included, then
        // piece by piece.
        checkToken(message, name);
        for (const StringToken& token : Util::tokenize(message, ' '))
            checkToken(message.substr(token._index, token._length), name);

        // The results of these two calls are not compared with anything; they run the forms that
        // search a whole token list.
        int value = 0;
        std::string text;
        ZORVProtocol::getTokenInteger(Util::tokenize(message, ' '), name, value);
        ZORVProtocol::getTokenString(Util::tokenize(message, ' '), name, text);
        std::string found;
        if (ZORVProtocol::getTokenStringFromMessage(message, name, found))
        {
            FUZZ_CHECK(found.find_first_of(" \n") == std::string::npos);
            FUZZ_CHECK(message.find(name + '=' + found) != std::string::npos);
        }
    }

    // When the delimiter is NUL, the array reads as an empty C string and the ';' after it is not
    // seen.
    const char delimiterSet[] = { delimiter, ';', '\0' };
    checkAnyOf(message, delimiterSet);

    // These two exceptions are accepted as a refusal of the version text; another type would leave
    // the function and end the run.
    try
    {
        ZORVProtocol::ParseVersion(message);
    }
    catch (const std::invalid_argument&)
    {
    }
    catch (const std::out_of_range&)
    {
    }

    const std::string shortened = ZORVProtocol::getAbbreviatedMessage(message);
    FUZZ_CHECK(shortened == message || shortened.size() <= 504);
    const std::string cut =
        ZORVProtocol::getAbbreviatedMessage(message.data(), static_cast<int>(message.size()));
    FUZZ_CHECK(cut.size() <= 503);
    // The size test also keeps cut.size() - 3 from wrapping below zero. The result must be a
    // prefix of the message, either bare or followed by "...".
    const bool dotted = cut.size() >= 3 && cut.compare(cut.size() - 3, 3, "...") == 0 &&
                        message.compare(0, cut.size() - 3, cut, 0, cut.size() - 3) == 0;
    FUZZ_CHECK(message.compare(0, cut.size(), cut) == 0 || dotted);
    return 0;
}
