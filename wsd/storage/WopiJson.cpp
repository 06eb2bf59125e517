#include "WopiJson.hpp"

#include <limits>
#include <sstream>

#include "JsonUtil.hpp"
#include "Log.hpp"

namespace
{
constexpr std::size_t MaxKeyDistance = 2;

template <typename T> std::string toText(const T& value)
{
    std::ostringstream oss;
    oss << value;
    return oss.str();
}

/// The member that stands for key, with a warning for a near miss or (when asked) none.
template <typename T>
std::string memberName(const Poco::JSON::Object::Ptr& object, const std::string& key,
                       const T& value, bool warnMissing)
{
    const std::string name = Wopi::findJSONKey(object, key);
    if (name.empty() && warnMissing)
        LOG_WRN("Missing JSON property [" << key << "] will default to [" << toText(value)
                                          << "].");
    else if (!name.empty() && name != key)
        LOG_WRN("Incorrect JSON property [" << name << "] taken for [" << key << "].");
    return name;
}

template <typename T>
bool findValue(const Poco::JSON::Object::Ptr& object, const std::string& key, T& value,
               bool warnMissing)
{
    const std::string name = memberName(object, key, value, warnMissing);
    if (name.empty())
        return false;

    try
    {
        value = object->get(name).convert<T>();
        return true;
    }
    catch (const Poco::Exception& exc)
    {
        LOG_WRN("JSON property [" << name << "] does not convert (" << exc.displayText()
                                  << "), keeping [" << toText(value) << "].");
    }
    return false;
}
} // namespace

namespace Wopi
{
std::string findJSONKey(const Poco::JSON::Object::Ptr& object, const std::string& key)
{
    if (object->has(key))
        return key;

    const std::string keyLower = JsonUtil::toLower(key);
    std::string best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (const std::string& name : object->getNames())
    {
        const std::size_t distance = JsonUtil::levenshteinDistance(JsonUtil::toLower(name), keyLower);
        if (distance <= MaxKeyDistance && distance < bestDistance)
        {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key,
                   std::string& value, bool warnMissing)
{
    return findValue(object, key, value, warnMissing);
}

bool findJSONValue(const Poco::JSON::Object::Ptr& object, const std::string& key,
                   std::uint64_t& value, bool warnMissing)
{
    return findValue(object, key, value, warnMissing);
}

bool findJSONFlag(const Poco::JSON::Object::Ptr& object, const std::string& key, bool& value,
                  bool leastGranting)
{
    const std::string name = memberName(object, key, value, true);
    if (name.empty())
        return false;

    const Poco::Dynamic::Var member = object->get(name);
    if (member.type() == typeid(bool))
    {
        value = member.extract<bool>();
        return true;
    }
    if (member.isString())
    {
        const std::string text = JsonUtil::toLower(member.extract<std::string>());
        if (text == "true" || text == "false")
        {
            value = text == "true";
            return true;
        }
    }
    LOG_WRN("JSON property [" << name << "] is not a boolean, taken as ["
                              << (leastGranting ? "true" : "false") << "].");
    value = leastGranting;
    return true;
}
} // namespace Wopi
