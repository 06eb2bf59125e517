/*
 * Checks how JsonUtil turns text into a Poco object, looks up properties by name and measures how
 * far apart two names are. The lookup tests build an object with parse(), preset the output
 * variable, call a lookup, then compare the return value, the variable, the remaining properties
 * and the captured log. By default findJSONValue removes the property it finds, so the order of
 * calls on one object matters. getJSONValue leaves the object alone and turns failures into a
 * default value plus an error line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include "../support/LogCapture.hpp"
#include "JsonUtil.hpp"

namespace
{
// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller may therefore get a null pointer.
Poco::JSON::Object::Ptr parse(const std::string& text)
{
    Poco::JSON::Object::Ptr object;
    EXPECT_TRUE(JsonUtil::parseJSON(text, object)) << text;
    return object;
}
} // namespace

TEST(JsonUtilTest, ParseJsonFromFirstBrace)
{
    Poco::JSON::Object::Ptr object = parse("wopi: {}");
    ASSERT_FALSE(object.isNull());
    EXPECT_EQ(0u, object->size());

    object = parse(R"(cmd {"a": {"b": 1}, "c": [1, 2]})");
    ASSERT_FALSE(object.isNull());
    EXPECT_EQ(2u, object->size());
    EXPECT_TRUE(object->isObject("a"));

    Poco::JSON::Object::Ptr untouched(new Poco::JSON::Object());
    untouched->set("kept", 1);
    Poco::JSON::Object::Ptr same = untouched;
    EXPECT_FALSE(JsonUtil::parseJSON("no object here [1]", same));
    // Comparing raw pointers shows that the caller's object itself was kept, not replaced by an
    // equal one.
    EXPECT_EQ(untouched.get(), same.get());

    // Once a brace is found, malformed JSON leaves as an exception instead of a false return.
    EXPECT_THROW(JsonUtil::parseJSON("bad { json", same), Poco::Exception);
}

TEST(JsonUtilTest, LevenshteinDistance)
{
    // Insertions, deletions and substitutions cost one each. For "ownerid" and "userid": o becomes
    // u, w becomes s and n is dropped, which makes 3.
    const struct
    {
        const char* a;
        const char* b;
        std::size_t expected;
    } cases[] = {
        { "", "", 0 },         { "abc", "", 3 },          { "", "abc", 3 },
        { "same", "same", 0 }, { "kitten", "sitting", 3 }, { "flaw", "lawn", 2 },
        { "ownerid", "userid", 3 }, { "basefilename", "basefilenam", 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, JsonUtil::levenshteinDistance(c.a, c.b)) << c.a << " / " << c.b;

    // Long names must not need stack space in proportion to the table.
    const std::string longA(3000, 'a');
    // Only the last of 3000 characters differs, so one substitution is enough, while a full table
    // would have 3001 by 3001 cells.
    const std::string longB = std::string(2999, 'a') + 'b';
    EXPECT_EQ(1u, JsonUtil::levenshteinDistance(longA, longB));
}

class JsonLookupTest : public ::testing::Test
{
protected:
    // Google Test builds a new fixture for each test, so counts never carry over from another
    // test.
    LogCapture _log;
};

TEST_F(JsonLookupTest, ExactNameIsFoundAndRemoved)
{
    Poco::JSON::Object::Ptr object = parse(R"({"Size": 1234, "UserCanWrite": true})");
    std::uint64_t size = 0;
    EXPECT_TRUE(JsonUtil::findJSONValue(object, "Size", size));
    EXPECT_EQ(1234u, size);
    EXPECT_FALSE(object->has("Size"));
    EXPECT_EQ(1u, _log.countLevel("TRC", "Found JSON property [Size] => [1234]"));

    bool canWrite = false;
    // The last argument, false, keeps the property in the object.
    EXPECT_TRUE(JsonUtil::findJSONValue(object, "UserCanWrite", canWrite, false));
    EXPECT_TRUE(canWrite);
    EXPECT_TRUE(object->has("UserCanWrite"));
    EXPECT_EQ(1u, _log.countLevel("TRC", "Found JSON property [UserCanWrite] => [1]"));
}

TEST_F(JsonLookupTest, CaseDifferenceIsAMisspelling)
{
    Poco::JSON::Object::Ptr object = parse(R"({"usercanwrite": true})");
    bool canWrite = false;
    // Names are compared without case for the distance, hence 0, but a near name only causes a
    // warning and its value is not used.
    EXPECT_FALSE(JsonUtil::findJSONValue(object, "UserCanWrite", canWrite));
    EXPECT_FALSE(canWrite);
    EXPECT_TRUE(object->has("usercanwrite"));
    EXPECT_EQ(1u, _log.countLevel("WRN", "Incorrect JSON property [usercanwrite]. Did you mean "
                                    "[UserCanWrite] ? (Levenshtein distance: 0)"));
}

TEST_F(JsonLookupTest, FirstNearNameInByteOrderDecides)
{
    // Poco's default object iterates its keys in sorted order, and 'N' sorts before 'n', so
    // "BaseFileName" is met first.
    Poco::JSON::Object::Ptr object =
        parse(R"({"BaseFilename": "lower.odt", "BaseFileName": "upper.odt"})");
    std::string name = "default";
    EXPECT_TRUE(JsonUtil::findJSONValue(object, "BaseFileName", name, false));
    EXPECT_EQ("upper.odt", name);

    name = "default";
    // The near name comes before the exact one and ends the search, so even a property that is
    // present is not found.
    EXPECT_FALSE(JsonUtil::findJSONValue(object, "BaseFilename", name));
    EXPECT_EQ("default", name);
    EXPECT_EQ(1u, _log.countLevel("WRN", "Incorrect JSON property [BaseFileName]. Did you mean "
                                    "[BaseFilename] ? (Levenshtein distance: 0)"));
}

TEST_F(JsonLookupTest, DistantNamesAreMissing)
{
    Poco::JSON::Object::Ptr object = parse(R"({"UserId": "u1"})");
    std::string owner = "nobody";
    // "ownerid" and "userid" are 3 edits apart, too far to count as a misspelling.
    EXPECT_FALSE(JsonUtil::findJSONValue(object, "OwnerId", owner));
    EXPECT_EQ("nobody", owner);
    EXPECT_EQ(1u, _log.countLevel("INF", "Missing JSON property [OwnerId] will default to [nobody]."));
    EXPECT_EQ(0u, _log.countLevel("WRN"));

    Poco::JSON::Object::Ptr empty = parse("{}");
    std::uint64_t size = 7;
    EXPECT_FALSE(JsonUtil::findJSONValue(empty, "Size", size));
    EXPECT_EQ(7u, size);
    EXPECT_EQ(1u, _log.countLevel("INF", "Missing JSON property [Size] will default to [7]."));
}

TEST_F(JsonLookupTest, NullObject)
{
    Poco::JSON::Object::Ptr null;
    std::string value;
    EXPECT_THROW(JsonUtil::findJSONValue(null, "Size", value), Poco::NullPointerException);
    // The same null pointer exception is caught here, logged and replaced by an empty string.
    EXPECT_EQ("", JsonUtil::getJSONValue<std::string>(null, "Size"));
    EXPECT_EQ(1u, _log.countLevel("ERR", "getJSONValue for [Size]: "));
}

TEST_F(JsonLookupTest, FailedConversionsGiveDefaults)
{
    Poco::JSON::Object::Ptr object =
        parse(R"({"Letters": "abc", "Number": 42, "Big": 4294967296, "Flag": true})");

    EXPECT_EQ(0u, JsonUtil::getJSONValue<std::uint64_t>(object, "Letters"));
    EXPECT_EQ(1u, _log.countLevel("ERR", "getJSONValue for [Letters]: "));

    // 4294967296 is 2^32, one more than 32 bits can hold. Wrapping would also give 0, so the error
    // line is what proves that the conversion was refused.
    EXPECT_EQ(0u, JsonUtil::getJSONValue<std::uint32_t>(object, "Big"));
    EXPECT_EQ(1u, _log.countLevel("ERR", "getJSONValue for [Big]: "));
    EXPECT_EQ(4294967296u, JsonUtil::getJSONValue<std::uint64_t>(object, "Big"));

    EXPECT_EQ("42", JsonUtil::getJSONValue<std::string>(object, "Number"));
    EXPECT_EQ(42u, JsonUtil::getJSONValue<std::uint32_t>(object, "Number"));
    EXPECT_TRUE(JsonUtil::getJSONValue<bool>(object, "Flag"));

    // Missing properties are empty values, which do not convert.
    _log.clear();
    EXPECT_EQ("", JsonUtil::getJSONValue<std::string>(object, "Missing"));
    EXPECT_EQ(0u, JsonUtil::getJSONValue<std::uint32_t>(object, "Missing"));
    EXPECT_EQ(0u, JsonUtil::getJSONValue<std::uint64_t>(object, "Missing"));
    EXPECT_FALSE(JsonUtil::getJSONValue<bool>(object, "Missing"));
    EXPECT_EQ(4u, _log.countLevel("ERR", "getJSONValue for [Missing]: "));

    // An exact name still succeeds when its value does not convert.
    std::uint64_t letters = 99;
    // The result tells whether the name was found, not whether its value was usable. The preset 99
    // is lost, unlike with a missing property.
    EXPECT_TRUE(JsonUtil::findJSONValue(object, "Letters", letters));
    EXPECT_EQ(0u, letters);
}
