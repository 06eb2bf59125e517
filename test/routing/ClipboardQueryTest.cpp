// A clipboard request's query, its kind and the reason it is refused.
#include <gtest/gtest.h>

#include <string>

#include "ClipboardQuery.hpp"

using Kind = DocumentBroker::ClipboardRequest;

// Names are matched with their letter case, so "tag", "TAG" and "wopisrc" leave the fields alone.
// Of the two exact "Tag" values the later one stays, and its "a%2Bb" is decoded to "a+b".
TEST(ClipboardQueryTest, ParametersAreDecodedExactAndTheLastWins)
{
    const ClipboardQuery query = ClipboardQuery::fromUri(
        "/zorv/clipboard?WOPISrc=https%3A%2F%2Fh%2Fwopi%2Ffiles%2F1&ServerId=0a1b2c3d"
        "&ViewId=2&Tag=first&tag=lower&TAG=upper&Tag=a%2Bb&MimeType=text%2Fhtml&wopisrc=x"
        "&other=1");
    EXPECT_EQ("https://h/wopi/files/1", query.wopiSrc);
    EXPECT_EQ("0a1b2c3d", query.serverId);
    EXPECT_EQ("2", query.viewId);
    EXPECT_EQ("a+b", query.tag);
    EXPECT_EQ("text/html", query.mimeType);

    // A path without a query is valid input and leaves the fields empty.
    const ClipboardQuery none = ClipboardQuery::fromUri("/zorv/clipboard");
    EXPECT_EQ("", none.wopiSrc);
    EXPECT_EQ("", none.serverId);
    EXPECT_EQ("", none.viewId);
    EXPECT_EQ("", none.tag);
}

// Only the exact method "GET" reads; any other text, even "get" or "HEAD", counts as a set. The
// media type is compared whole, so "text/html;charset=utf-8" is an ordinary get.
TEST(ClipboardQueryTest, TheMethodAndMimeTypeMakeTheKind)
{
    struct Case
    {
        const char* method;
        const char* mimeType;
        Kind kind;
    };
    const Case cases[] = {
        { "GET", "text/html", Kind::GetHtmlOnly },
        { "GET", "text/plain", Kind::Get },
        { "GET", "", Kind::Get },
        { "GET", "text/html;charset=utf-8", Kind::Get },
        { "GET", "TEXT/HTML", Kind::Get },
        { "POST", "text/html", Kind::Set },
        { "PUT", "", Kind::Set },
        { "DELETE", "", Kind::Set },
        { "HEAD", "text/html", Kind::Set },
        { "get", "", Kind::Set },
    };
    for (const Case& c : cases)
    {
        ClipboardQuery query;
        query.mimeType = c.mimeType;
        // The casts make a failed check print plain numbers.
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(query.kind(c.method)))
            << c.method << ' ' << c.mimeType;
    }
}

TEST(ClipboardQueryTest, RefusalsNameTheMismatchOrTheTag)
{
    ClipboardQuery query;
    query.serverId = "11111111";
    query.tag = "0123456789abcdef";
    // The server id is compared before the tag is blamed, so the same query gives the second
    // message only once the ids agree.
    EXPECT_EQ("Cluster configuration error: mis-matching serverid 11111111 vs. 22222222",
              query.refusalReason("22222222"));
    EXPECT_EQ("Empty clipboard item / session tag 0123456789abcdef",
              query.refusalReason("11111111"));
    // An empty id is a mismatch too, which leaves two spaces before "vs." in the message.
    query.serverId.clear();
    EXPECT_EQ("Cluster configuration error: mis-matching serverid  vs. 22222222",
              query.refusalReason("22222222"));
}
