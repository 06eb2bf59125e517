/*
 * Turns single protocol lines into the text to append or the save option to obey, and keeps no
 * state. unoCommand() and typedText() return empty for lines that are not theirs, so a caller can
 * try one after the other. saveArguments() cuts out the JSON that dontSaveIfUnmodified() then
 * judges. Exceptions from Poco's decoder and parser end here as empty or false results.
 */
#include "KitEdits.hpp"

#include <cerrno>
#include <cstdlib>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>
#include <Poco/UTF8Encoding.h>

#include "StringVector.hpp"

namespace
{
/// The value of the first token that starts with "name=", and whether there was one.
bool tokenValue(const StringVector& tokens, const std::string& name, std::string& value)
{
    const std::string prefix = name + '=';
    for (std::size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string token = tokens[i];
        if (token.compare(0, prefix.size(), prefix) == 0)
        {
            value = token.substr(prefix.size());
            return true;
        }
    }
    return false;
}

/// A code point as UTF-8; empty for 0, a surrogate or a value beyond Unicode.
std::string utf8(const std::string& code)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(code.c_str(), &end, 10);
    // The whole word must be a number: "65" gives "A", "65x" gives nothing. errno catches a number
    // too large for long.
    if (code.empty() || *end != '\0' || errno != 0 || value <= 0 || value > 0x10FFFF
        || (value >= 0xD800 && value <= 0xDFFF))
        return std::string();
    unsigned char bytes[4];
    Poco::UTF8Encoding encoding;
    const int length = encoding.convert(static_cast<int>(value), bytes, sizeof(bytes));
    if (length <= 0 || length > static_cast<int>(sizeof(bytes)))
        return std::string();
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}
} // namespace

namespace KitEdits
{
std::string typedText(const std::string& line)
{
    const StringVector tokens = Util::tokenize(line.substr(0, line.find('\n')));
    if (tokens.size() < 2)
        return std::string();
    std::string value;
    if (tokens[0] == "textinput" && tokenValue(tokens, "text", value))
    {
        std::string decoded;
        try
        {
            Poco::URI::decode(value, decoded);
        }
        catch (const std::exception&)
        {
            return std::string();
        }
        return decoded;
    }
    // "type=input" must be the second word, while "char=" is searched for: "key type=input
    // char=8364" gives the three UTF-8 bytes of "€".
    if (tokens[0] == "key" && tokens[1] == "type=input" && tokenValue(tokens, "char", value))
        return utf8(value);
    return std::string();
}

std::string unoCommand(const std::string& line)
{
    const StringVector tokens = Util::tokenize(line.substr(0, line.find('\n')));
    if (tokens.size() < 2 || tokens[0] != "uno")
        return std::string();
    const std::string name = tokens[1];
    // The prefix alone is five characters long and names no command, so it is refused too.
    if (name.size() <= 5 || name.compare(0, 5, ".uno:") != 0)
        return std::string();
    return name;
}

bool dontSaveIfUnmodified(const std::string& arguments)
{
    try
    {
        // JSON that is not an object, such as an array, makes extract() throw, and the catch
        // answers false.
        const Poco::JSON::Object::Ptr object =
            Poco::JSON::Parser().parse(arguments).extract<Poco::JSON::Object::Ptr>();
        const Poco::JSON::Object::Ptr member = object->getObject("DontSaveIfUnmodified");
        // The null check comes first because the member may be absent. Both type and value must be
        // boolean: a "value" holding the string "true" gives false.
        return member && member->optValue<std::string>("type", "") == "boolean"
               && member->has("value") && member->get("value").isBoolean()
               && member->getValue<bool>("value");
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::string saveArguments(const std::string& message)
{
    const std::string firstLine = message.substr(0, message.find('\n'));
    const std::string marker = ".uno:Save ";
    // The marker ends in a blank, so a bare ".uno:Save" has no arguments. Searching, not comparing
    // at the start, lets the line keep its "child-<sid>" prefix.
    const std::size_t at = firstLine.find(marker);
    return at == std::string::npos ? std::string() : firstLine.substr(at + marker.size());
}
} // namespace KitEdits
