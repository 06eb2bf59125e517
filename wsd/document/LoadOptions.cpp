#include "LoadOptions.hpp"

#include <sstream>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

namespace
{
const std::string Item = "options=";

/// Where the item begins: at the start of the line or after a blank; npos when absent.
std::size_t findItem(const std::string& line)
{
    for (std::size_t pos = line.find(Item); pos != std::string::npos;
         pos = line.find(Item, pos + 1))
    {
        if (pos == 0 || line[pos - 1] == ' ')
            return pos;
    }
    return std::string::npos;
}
} // namespace

namespace LoadOptions
{
bool compact(const std::string& json, std::string& out)
{
    const std::size_t begin = json.find_first_not_of(' ');
    if (begin == std::string::npos || json[begin] != '{')
        return false;
    try
    {
        // The parser refuses text after the object.
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var value = parser.parse(json);
        const Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
        if (!object)
            return false;
        std::ostringstream os;
        object->stringify(os, 0);
        // The compact form has blanks only inside strings.
        const std::string text = os.str();
        out.clear();
        for (const char c : text)
        {
            if (c == ' ')
                out += "\\u0020";
            else
                out += c;
        }
        return true;
    }
    catch (const Poco::Exception&)
    {
    }
    catch (const std::exception&)
    {
    }
    return false;
}

Split split(const std::string& firstLine, std::string& head, std::string& options)
{
    const std::size_t pos = findItem(firstLine);
    if (pos == std::string::npos)
        return Split::None;
    const std::string rest = firstLine.substr(pos + Item.size());
    options.clear();
    // An empty item is no options at all.
    if (rest.find_first_not_of(' ') != std::string::npos && !compact(rest, options))
        return Split::Invalid;
    head = firstLine.substr(0, pos);
    return Split::Ok;
}
} // namespace LoadOptions
