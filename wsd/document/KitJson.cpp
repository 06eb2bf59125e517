#include "KitJson.hpp"

#include <cctype>
#include <exception>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "Protocol.hpp"
#include "StringVector.hpp"

namespace
{
/// The object from the first '{'; null when there is none or it cannot be read.
Poco::JSON::Object::Ptr parseObject(const std::string& text, std::size_t brace)
{
    try
    {
        Poco::JSON::Parser parser;
        return parser.parse(text.substr(brace)).extract<Poco::JSON::Object::Ptr>();
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }
    return nullptr;
}

/// ".uno:Save" as a whole name (not the start of ".uno:SaveAs") somewhere from pos.
bool namesSave(const std::string& text, std::size_t pos)
{
    static const std::string name = ".uno:Save";
    for (pos = text.find(name, pos); pos != std::string::npos; pos = text.find(name, pos + 1))
    {
        const std::size_t end = pos + name.size();
        if (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end])))
            return true;
    }
    return false;
}

std::string memberText(const Poco::JSON::Object::Ptr& object, const std::string& name)
{
    try
    {
        return object->has(name) ? object->get(name).toString() : std::string();
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}
} // namespace

namespace KitJson
{
CommandResult readCommandResult(const std::string& text)
{
    CommandResult read;
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos)
    {
        read.isSave = namesSave(text, 0);
        return read;
    }
    read.hasJson = true;

    const Poco::JSON::Object::Ptr object = parseObject(text, brace);
    if (!object)
    {
        // A save the kit answered must not be lost because its answer cannot be read.
        read.isSave = namesSave(text, brace);
        return read;
    }
    read.readable = true;
    read.isSave = memberText(object, "commandName") == ".uno:Save";
    read.success = memberText(object, "success") == "true";

    const Poco::JSON::Object::Ptr result = object->getObject("result");
    if (result && memberText(result, "type") == "string")
        read.result = memberText(result, "value");
    return read;
}

bool readCommandName(const std::string& text, std::string& name)
{
    name.clear();
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos)
        return true;
    const Poco::JSON::Object::Ptr object = parseObject(text, brace);
    if (!object)
        return false;
    name = memberText(object, "commandName");
    return true;
}

bool readCursorRectangle(const std::string& firstLine, std::array<int, 4>& rectangle)
{
    const std::size_t brace = firstLine.find('{');
    if (brace == std::string::npos)
        return false;
    const Poco::JSON::Object::Ptr object = parseObject(firstLine, brace);
    if (!object)
        return false;

    const StringVector pieces = Util::tokenize(memberText(object, "rectangle"), ',');
    if (pieces.size() < 3)
        return false;
    const std::pair<std::int32_t, bool> x = Util::i32FromString(pieces[0]);
    const std::pair<std::int32_t, bool> y = Util::i32FromString(pieces[1]);
    if (!x.second || !y.second)
        return false;

    rectangle = { x.first, y.first, 0, 0 };
    if (pieces.size() >= 4)
    {
        rectangle[2] = Util::i32FromString(pieces[2]).first;
        rectangle[3] = Util::i32FromString(pieces[3]).first;
    }
    return true;
}
} // namespace KitJson
