// JSON objects carried by messages, and strict, logged property lookups.
#pragma once

#include <cstddef>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "Log.hpp"

namespace JsonUtil
{
/// Parses the text from the first '{' of the message into object.
/// False, with object untouched, when there is no '{'; a syntax error throws.
bool parseJSON(const std::string& message, Poco::JSON::Object::Ptr& object);

/// Edit distance with unit costs between two byte strings.
std::size_t levenshteinDistance(const std::string& a, const std::string& b);

/// The name lower-cased byte by byte.
std::string toLower(const std::string& name);

/// The text as the inside of a JSON string: quote, backslash and control characters escaped.
std::string escapeString(const std::string& text);

/// The property converted to T, or T's default (logged as an error) when that fails.
template <typename T> T getJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    try
    {
        const Poco::Dynamic::Var value = object->get(key);
        return value.convert<T>();
    }
    catch (const Poco::Exception& exc)
    {
        LOG_ERR("getJSONValue for [" << key << "]: " << exc.displayText()
                                     << (exc.nested() ? " (" + exc.nested()->displayText() + ')'
                                                      : std::string()));
    }
    return T();
}

/// Looks up exactly key. A property whose lower-cased name is within edit distance 2 of the
/// lower-cased key is taken for a misspelling: the lookup then fails with a warning.
/// On success the value is stored (and the property removed when remove is set).
template <typename T>
bool findJSONValue(Poco::JSON::Object::Ptr& object, const std::string& key, T& value,
                   bool remove = true)
{
    const std::string keyLower = toLower(key);
    // A null object throws Poco::NullPointerException to the caller.
    const Poco::JSON::Object::NameList names = object->getNames();
    for (const std::string& name : names)
    {
        if (name == key)
        {
            value = getJSONValue<T>(object, name);
            if (remove)
                object->remove(name);
            LOG_TRC("Found JSON property [" << name << "] => [" << value << ']');
            return true;
        }

        const std::size_t distance = levenshteinDistance(toLower(name), keyLower);
        if (distance <= 2)
        {
            LOG_WRN("Incorrect JSON property [" << name << "]. Did you mean [" << key
                                                << "] ? (Levenshtein distance: " << distance
                                                << ')');
            return false;
        }
    }

    LOG_INF("Missing JSON property [" << key << "] will default to [" << value << "].");
    return false;
}
} // namespace JsonUtil
