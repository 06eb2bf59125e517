#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "BuildStamp.hpp"
#include "VersionInfo.hpp"

namespace
{
bool isLowerHex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
} // namespace

TEST(VersionInfoTest, VersionHashAndBranch)
{
    std::string version, hash, branch;
    Util::getVersionInfo(version, hash, branch);
    EXPECT_EQ("3.1.0", version);
    EXPECT_EQ("sorvane", branch);
    EXPECT_LE(hash.size(), 8u);
    EXPECT_TRUE(isLowerHex(hash)) << hash;
    EXPECT_EQ(0u, std::string(SORVANE_VERSION_HASH).find(hash));

    std::string version2, hash2;
    Util::getVersionInfo(version2, hash2);
    EXPECT_EQ(version, version2);
    EXPECT_EQ(hash, hash2);
}

TEST(VersionInfoTest, ProcessIdentifierIsMadeOnce)
{
    const std::string id = Util::getProcessIdentifier();
    EXPECT_EQ(8u, id.size());
    EXPECT_TRUE(isLowerHex(id)) << id;

    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i]() { seen[i] = Util::getProcessIdentifier(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& other : seen)
        EXPECT_EQ(id, other);
}

TEST(VersionInfoTest, VersionJsonExactText)
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    const std::string expected = "{ \"Version\":  \"3.1.0\", \"Hash\":     \"" + hash +
                                 "\", \"Branch\": \"sorvane\", \"Protocol\": \"0.1\", \"Id\":  \"" +
                                 Util::getProcessIdentifier() + "\" }";
    EXPECT_EQ(expected, Util::getVersionJSON());
}

TEST(VersionInfoTest, VersionJsonParsesWithFiveStringMembers)
{
    const std::string json = Util::getVersionJSON();
    Poco::JSON::Parser parser;
    const auto object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    ASSERT_FALSE(object.isNull());
    EXPECT_EQ(5u, object->size());

    const struct
    {
        const char* key;
        std::size_t blanks;
    } members[] = { { "Version", 2 }, { "Hash", 5 }, { "Branch", 1 }, { "Protocol", 1 }, { "Id", 2 } };
    for (const auto& member : members)
    {
        ASSERT_TRUE(object->has(member.key)) << member.key;
        EXPECT_TRUE(object->get(member.key).isString()) << member.key;

        const std::string quoted = std::string("\"") + member.key + "\":";
        const std::size_t pos = json.find(quoted);
        ASSERT_NE(std::string::npos, pos) << member.key;
        const std::size_t valueStart = pos + quoted.size();
        EXPECT_EQ(std::string(member.blanks, ' ') + '"', json.substr(valueStart, member.blanks + 1))
            << member.key;
    }
    EXPECT_EQ("3.1.0", object->getValue<std::string>("Version"));
    EXPECT_EQ("0.1", object->getValue<std::string>("Protocol"));
    EXPECT_EQ(Util::getProcessIdentifier(), object->getValue<std::string>("Id"));
}
