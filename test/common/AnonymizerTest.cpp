#include <gtest/gtest.h>

#include "Anonymizer.hpp"
#include "FileUtil.hpp"

// Each test runs in a process of its own, so the counter starts at 0 in every test.

namespace
{
constexpr std::uint64_t Salt = 82589933;
} // namespace

TEST(AnonymizerTest, FixedSaltGivesStableFormsAndRepeatsReuseTheirCounter)
{
    EXPECT_EQ("#0#c7a5b88dba5914c7#", Util::anonymize("alice", Salt));
    EXPECT_EQ("#1#3ca96408418bce5d#", Util::anonymize("report", Salt));
    EXPECT_EQ("#0#c7a5b88dba5914c7#", Util::anonymize("alice", Salt));
    EXPECT_EQ("#2#", Util::anonymize("bob", Salt).substr(0, 3));
}

TEST(AnonymizerTest, HashSignExtendsHighBytesAndDependsOnTheSalt)
{
    // "é" is C3 A9 in UTF-8.
    EXPECT_EQ(0x77d5237fb5ce58c5ULL, Util::anonymizationHash("\xc3\xa9", 0));
    EXPECT_EQ(0x8e39238267106402ULL,
              Util::anonymizationHash("bob", Util::DefaultAnonymizationSalt));
    EXPECT_NE(Util::anonymizationHash("bob", 1), Util::anonymizationHash("bob", 2));
}

TEST(AnonymizerTest, EmptyTextIsNeverRemembered)
{
    EXPECT_EQ("#0#", Util::anonymize("", Salt).substr(0, 3));
    EXPECT_EQ("#1#", Util::anonymize("", Salt).substr(0, 3));
}

TEST(AnonymizerTest, PreSeededFormIsReturnedAsIs)
{
    Util::mapAnonymized("contents", "contents");
    Util::mapAnonymized("uid-7", "obfuscated-7");
    EXPECT_EQ("contents", Util::anonymize("contents", Salt));
    EXPECT_EQ("obfuscated-7", Util::anonymize("uid-7", Salt));
    EXPECT_EQ("#0#", Util::anonymize("fresh", Salt).substr(0, 3));
}

TEST(AnonymizerTest, UrlKeepsEverythingButTheFileName)
{
    const std::string report = Util::anonymize("report", Salt);
    const struct
    {
        std::string url;
        std::string expected;
    } cases[] = {
        { "https://host.example/dir/report.odt?access=1",
          "https://host.example/dir/" + report + ".odt?access=1" },
        { "report.odt", report + ".odt" },
        // Without a file name after the last "/", all of it up to the last "." is hidden.
        { "/a/b/", Util::anonymize("/a/b/", Salt) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::anonymizeUrl(c.url, Salt)) << c.url;
}

TEST(AnonymizerTest, SecretQueryValuesAreHidden)
{
    const struct
    {
        const char* url;
        const char* expected;
    } cases[] = {
        { "https://h/wopi/files/1?access_token=SECRET&x=1",
          "https://h/wopi/files/1?access_token=<hidden>&x=1" },
        { "https://h/f?x=1&access_header=Authorization: Bearer ABC#frag",
          "https://h/f?x=1&access_header=<hidden>#frag" },
        { "https://h/f?ACCESS_TOKEN=S", "https://h/f?ACCESS_TOKEN=<hidden>" },
        // A document URL nested, percent-encoded, in a path or a query.
        { "/zorv/http%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3DSECRET%26p%3D2/ws",
          "/zorv/http%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3D<hidden>%26p%3D2/ws" },
        // An encoded value ends with the path segment it is in; the plain query after it shows.
        { "/zorv/http%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3DSECRET/ws?WOPISrc=x",
          "/zorv/http%3A%2F%2Fh%2Fwopi%2Ffiles%2F1%3Faccess_token%3D<hidden>/ws?WOPISrc=x" },
        { "/v?WOPISrc=x&access_token=A%26B&n=1", "/v?WOPISrc=x&access_token=<hidden>&n=1" },
        // A quote is left raw by encodeURIComponent: it is part of the value.
        { "/v?access_token=ab'cd&n=1", "/v?access_token=<hidden>&n=1" },
        // Encoded twice and three times: the WOPISrc's own query inside a document URL.
        { "/zorv/h%3FWOPISrc%3Dw%253Faccess_token%253DSECRET%2526n%253D1%26p%3D2/ws",
          "/zorv/h%3FWOPISrc%3Dw%253Faccess_token%253D<hidden>%2526n%253D1%26p%3D2/ws" },
        { "/zorv/o%3FW%3Dh%253FWOPISrc%253Dw%25253Faccess_token%25253DSECRET%252526n/ws",
          "/zorv/o%3FW%3Dh%253FWOPISrc%253Dw%25253Faccess_token%25253D<hidden>%252526n/ws" },
        // Not secrets: other names, names inside other names, empty values.
        { "https://h/f?access_token_ttl=0&my_access_token=1",
          "https://h/f?access_token_ttl=0&my_access_token=1" },
        { "https://h/f?access_token=&x=1", "https://h/f?access_token=&x=1" },
        { "https://h/access_token=1", "https://h/access_token=1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Util::hideSecretQueryValues(c.url)) << c.url;
}

TEST(FileUtilAnonymizationTest, OffReturnsTextsUnchangedAndTouchesNothing)
{
    FileUtil::setUrlAnonymization(false, Salt);
    EXPECT_EQ("alice", FileUtil::anonymizeUsername("alice"));
    EXPECT_EQ("https://h/dir/report.odt?x=1", FileUtil::anonymizeUrl("https://h/dir/report.odt?x=1"));
    // Even when off, a token does not reach a log.
    EXPECT_EQ("https://h/r.odt?access_token=<hidden>",
              FileUtil::anonymizeUrl("https://h/r.odt?access_token=T0KEN"));

    // Nothing was remembered or counted while off.
    EXPECT_EQ("#0#c7a5b88dba5914c7#", Util::anonymize("alice", Salt));
}

TEST(FileUtilAnonymizationTest, OnHidesNamesAndTokens)
{
    FileUtil::setUrlAnonymization(true, Salt);
    EXPECT_EQ("#0#c7a5b88dba5914c7#", FileUtil::anonymizeUsername("alice"));
    EXPECT_EQ("https://h/dir/#1#3ca96408418bce5d#.odt?access_token=<hidden>",
              FileUtil::anonymizeUrl("https://h/dir/report.odt?access_token=T0KEN"));
    FileUtil::setUrlAnonymization(false, 0);
}
