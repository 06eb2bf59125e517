#include "ConfigKeys.hpp"

#include <iostream>
#include <regex>

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Util/AbstractConfiguration.h>

namespace
{
const std::regex& keyPattern()
{
    static const std::regex pattern(
        "[A-Za-z_][A-Za-z0-9_-]*(\\[[0-9]+\\])?(\\.[A-Za-z_][A-Za-z0-9_-]*(\\[[0-9]+\\])?)*"
        "(\\[@[A-Za-z_][A-Za-z0-9_-]*\\])?");
    return pattern;
}

std::string withoutBrackets(const std::string& key)
{
    std::string plain;
    int depth = 0;
    for (const char c : key)
    {
        if (c == '[')
            ++depth;
        else if (c == ']' && depth > 0)
            --depth;
        else if (depth == 0)
            plain += c;
    }
    return plain;
}

/// The JSON library's reading of a text as a boolean.
bool textToBool(const std::string& text)
{
    return !(text.empty() || text == "0" || Poco::icompare(text, "false") == 0);
}
} // namespace

namespace ConfigKeys
{
const char* const Mask = "********";

bool isValidKey(const std::string& key)
{
    return key.size() <= 1024 && std::regex_match(key, keyPattern());
}

bool isValidName(const std::string& name)
{
    static const std::regex pattern("[A-Za-z_][A-Za-z0-9_-]*");
    return name.size() <= 256 && std::regex_match(name, pattern);
}

bool isSecret(const std::string& key)
{
    const std::string lower = Poco::toLower(key);
    const std::size_t dot = lower.rfind('.');
    const std::string last = dot == std::string::npos ? lower : lower.substr(dot + 1);
    if (last.find("password") != std::string::npos)
        return true;
    const std::string plain = withoutBrackets(lower);
    return plain == "security.encryption_key" || plain == "security.encryption_iv";
}

bool convertToJson(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                   Poco::JSON::Object& object)
{
    // An element's text is all the text below it, secrets included: only leaves have values.
    Poco::Util::AbstractConfiguration::Keys below;
    if (config.has(key))
        config.keys(key, below);
    if (!config.has(key) || !below.empty())
        return false;

    // An attribute has no attributes: the file's syntax would read the key's own one instead.
    const std::size_t bracket = key.rfind('[');
    const bool isAttribute = bracket != std::string::npos && key.compare(bracket, 2, "[@") == 0;
    std::string value = config.getString(key);
    if (value.empty() && !isAttribute && config.has(key + "[@default]"))
        value = config.getString(key + "[@default]");
    const std::string type = isAttribute ? "string" : config.getString(key + "[@type]", "string");
    try
    {
        const Poco::Dynamic::Var text(value);
        if (type == "bool" || value == "true" || value == "false")
            object.set(key, textToBool(value));
        else if (type == "double")
            object.set(key, text.convert<double>());
        else if (type == "int" || type == "int64")
            object.set(key, text.convert<Poco::Int64>());
        else if (type == "uint" || type == "uint64")
            object.set(key, text.convert<Poco::UInt64>());
        else
            object.set(key, value);
    }
    catch (const Poco::Exception& exc)
    {
        // The library's reason quotes the value, which a secret must not show.
        std::cerr << "convertToJson() error : " << key << '('
                  << (isSecret(key) ? std::string(exc.name()) : exc.displayText()) << ")\n";
        return false;
    }
    return true;
}

std::string getDocType(const std::string& application)
{
    if (application == "writer")
        return "text";
    if (application == "calc")
        return "spreadsheet";
    if (application == "impress")
        return "presentation";
    return std::string();
}
} // namespace ConfigKeys
