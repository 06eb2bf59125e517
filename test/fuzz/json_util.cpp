// JSON carried by messages: JsonUtil::parseJSON, the strict lookups findJSONValue and
// getJSONValue with the property names the server asks for, and the edit distance.
// Input: the message; its first line, cut into two halves, also feeds the edit distance.
// libFuzzer: -max_len=65536 -dict=test/fuzz/json_util.dict
#include <algorithm>
#include <cstdint>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "FuzzSupport.hpp"
#include "JsonUtil.hpp"

namespace
{
/// Property names of the kind callers look up (file information, options).
const char* const Keys[] = { "BaseFileName", "OwnerId", "UserId", "Size", "UserCanWrite",
                             "PostMessageOrigin", "", "a" };

template <typename T> void lookUp(const Poco::JSON::Object::Ptr& parsed, const std::string& key,
                                  bool remove)
{
    // Each lookup on its own copy: a removal must not change what the next one sees.
    Poco::JSON::Object::Ptr object(new Poco::JSON::Object(*parsed));
    const bool present = object->has(key);
    T value{};
    const bool found = JsonUtil::findJSONValue(object, key, value, remove);
    FUZZ_CHECK(!found || present);
    if (found)
        FUZZ_CHECK(object->has(key) == !remove);
    if (present)
        JsonUtil::getJSONValue<T>(parsed, key);
}

void checkDistance(const std::string& a, const std::string& b)
{
    const std::size_t distance = JsonUtil::levenshteinDistance(a, b);
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t shorter = std::min(a.size(), b.size());
    FUZZ_CHECK(distance <= longer && distance >= longer - shorter);
    FUZZ_CHECK(distance == JsonUtil::levenshteinDistance(b, a));
    FUZZ_CHECK((distance == 0) == (a == b));
    FUZZ_CHECK(JsonUtil::toLower(a).size() == a.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const std::string message = input.rest();

    // The table is quadratic in the lengths: keep the pieces as short as property names.
    const std::string line = message.substr(0, std::min<std::size_t>(message.find('\n'), 128));
    checkDistance(line.substr(0, line.size() / 2), line.substr(line.size() / 2));

    Poco::JSON::Object::Ptr object;
    bool parsed = false;
    try
    {
        parsed = JsonUtil::parseJSON(message, object);
    }
    catch (const Poco::Exception&)
    {
        // A syntax error, as documented.
        return 0;
    }
    FUZZ_CHECK(parsed == (message.find('{') != std::string::npos));
    if (!parsed)
        return 0;
    FUZZ_CHECK(!object.isNull());

    for (const char* key : Keys)
    {
        lookUp<std::string>(object, key, true);
        lookUp<bool>(object, key, false);
        lookUp<int>(object, key, true);
        lookUp<std::uint64_t>(object, key, false);
        lookUp<double>(object, key, true);
    }
    for (const std::string& name : object->getNames())
        lookUp<std::string>(object, name, true);
    return 0;
}
