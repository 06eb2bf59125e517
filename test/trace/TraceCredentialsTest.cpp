#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TraceCredentials.hpp"

namespace
{
TEST(TraceCredentialsTest, SecretValuesAreLeftOut)
{
    const struct
    {
        const char* data;
        const char* expected;
    } cases[] = {
        { "loadwithpassword password=hunter2 lang=en", "loadwithpassword password= lang=en" },
        { "load url=x password=p1  password=p2\npassword=body",
          "load url=x password=  password=\npassword=body" },
        { "load url=https://h/f?access_token=abc&b=1 lang=de",
          "load url=https://h/f?access_token=&b=1 lang=de" },
        // Encoded once: the value ends at the encoded '&', an encoded '+' belongs to it.
        { "load url=https%3A%2F%2Fh%2Ff%3Faccess_token%3DaB%2B1%26perm%3Dedit",
          "load url=https%3A%2F%2Fh%2Ff%3Faccess_token%3D%26perm%3Dedit" },
        // Encoded twice inside a once-encoded query: its own '&' or the outer one ends it.
        { "a%3Dh%253Faccess_token%253Dxyz%2526c%253D1%26b%3D2",
          "a%3Dh%253Faccess_token%253D%2526c%253D1%26b%3D2" },
        { "a%3Dh%253Faccess_token%253Dxyz%26b%3D2", "a%3Dh%253Faccess_token%253D%26b%3D2" },
        { "q=access_token%3dxyz%26z", "q=access_token%3d%26z" },
        { "NewSession: https://h/f?access_header=Authorization%3A%20Bearer%20x&y=1",
          "NewSession: https://h/f?access_header=&y=1" },
        { "EndSession: https://h/f?access_token=abc def",
          "EndSession: https://h/f?access_token= def" },
        { "ws?access_token=abc&access_token_ttl=5", "ws?access_token=&access_token_ttl=5" },
        // Three times, in a WOPISrc's own query; names in any case.
        { "load url=o%3FW%3Dh%253FWOPISrc%253Dw%25253FAccess_Token%25253Dxyz%252526n lang=de",
          "load url=o%3FW%3Dh%253FWOPISrc%253Dw%25253FAccess_Token%25253D%252526n lang=de" },
        { "loadwithpassword password=pw url=h%3Faccess_token%3Dt%26x",
          "loadwithpassword password= url=h%3Faccess_token%3D%26x" },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.data);
        const std::optional<std::string> hidden = TraceCredentials::hide(test.data);
        ASSERT_TRUE(hidden.has_value());
        EXPECT_EQ(test.expected, *hidden);
    }
}

TEST(TraceCredentialsTest, DataWithoutSecretsIsLeftAlone)
{
    const char* cases[] = {
        "",
        "tile nviewid=0 part=0",
        "status password=x",  // not a load command
        "loadx password=x",   // nor is this
        "load url=x\npassword=second-line",
        "ws?access_token_ttl=123",
        "access_ without a name",
        "access_token",
    };
    for (const char* data : cases)
    {
        SCOPED_TRACE(data);
        EXPECT_FALSE(TraceCredentials::hide(data).has_value());
    }
}
} // namespace
