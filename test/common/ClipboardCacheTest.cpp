// The saved clipboards of closed views: one payload under both tags, replacement, expiry by an
// injected clock, and the byte cap that drops the oldest first.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../support/LogCapture.hpp"
#include "Clipboard.hpp"

namespace
{
using Clock = ClipboardCache::Clock;
using std::chrono::seconds;

/// A cache whose clock the test moves.
struct TestCache
{
    // The clock lambda holds this and reads now at each call, so a test moves time by changing the
    // member. A copied or moved TestCache would leave the cache reading the old object's clock.
    explicit TestCache(seconds expiry = seconds(900), std::size_t maxBytes = 1024)
        : cache(expiry, maxBytes, [this]() { return now; })
    {
    }

    void insert(const std::string& first, const std::string& second, const std::string& data)
    {
        cache.insertClipboard(std::array<std::string, 2>{ first, second }, data.data(),
                              data.size());
    }

    /// The saved text of tag, "-" when none.
    std::string get(const std::string& tag)
    {
        // The shared pointer keeps the payload alive while its text is copied out. A null pointer
        // means that nothing is saved, so no test may use "-" as a payload.
        const std::shared_ptr<const std::string> saved = cache.getClipboard(tag);
        return saved ? *saved : "-";
    }

    // Declared before cache, since members are initialised in this order and the cache's clock
    // reads this one.
    Clock::time_point now = Clock::time_point() + seconds(1000);
    ClipboardCache cache;
};
} // namespace

TEST(ClipboardCacheTest, BothTagsShareOnePayloadCountedOnce)
{
    TestCache t;
    t.insert("current", "previous", "hello");
    const auto a = t.cache.getClipboard("current");
    const auto b = t.cache.getClipboard("previous");
    ASSERT_NE(nullptr, a);
    // The addresses are compared, not the texts: two equal copies would fail here. The payload
    // therefore counts 5 bytes once, while size() counts both tags.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ("hello", *a);
    EXPECT_EQ(5u, t.cache.totalBytes());
    EXPECT_EQ(2u, t.cache.size());
    // A tag matches only as a whole. A shorter, a longer and an empty one find nothing.
    EXPECT_EQ("-", t.get("curren"));
    EXPECT_EQ("-", t.get("currentx"));
    EXPECT_EQ("-", t.get(""));
}

TEST(ClipboardCacheTest, InsertionsReplaceOnlyTheirOwnTags)
{
    struct Case
    {
        const char* name;
        // Each entry is first tag, second tag and data, inserted in this order. In expected, each
        // entry is a tag and the text it must yield.
        std::vector<std::array<const char*, 3>> inserts;
        std::vector<std::array<const char*, 2>> expected;
        std::size_t bytes;
    };
    // A payload counts as long as one tag still leads to it. In the first case A keeps "one" and B
    // moves on to "second", so 3 + 6 = 9 bytes. In the second case both tags move on, and only the
    // 4 bytes of "two!" remain.
    const Case cases[] = {
        { "replacing B leaves A",
          { { "A", "B", "one" }, { "B", "C", "second" } },
          { { { "A", "one" } }, { { "B", "second" } }, { { "C", "second" } } },
          9 },
        { "both tags replaced: the old payload goes",
          { { "A", "B", "one" }, { "B", "A", "two!" } },
          { { { "A", "two!" } }, { { "B", "two!" } } },
          4 },
        { "0 bytes are ignored, the older entry stays",
          { { "A", "B", "one" }, { "A", "B", "" } },
          { { { "A", "one" } }, { { "B", "one" } } },
          3 },
        { "the same tag twice is one name",
          { { "A", "A", "one" } },
          { { { "A", "one" } } },
          3 },
        { "an empty tag is never a name",
          { { "", "B", "one" } },
          { { { "", "-" } }, { { "B", "one" } } },
          3 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh cache for each case, so that no tags or bytes carry over into the next one.
        TestCache t;
        for (const auto& insert : c.inserts)
            t.insert(insert[0], insert[1], insert[2]);
        for (const auto& expected : c.expected)
            EXPECT_EQ(expected[1], t.get(expected[0])) << expected[0];
        EXPECT_EQ(c.bytes, t.cache.totalBytes());
    }
}

TEST(ClipboardCacheTest, EmptyDataIsLoggedAndNotStored)
{
    TestCache t;
    LogCapture log;
    t.insert("A", "B", "");
    EXPECT_EQ(0u, t.cache.size());
    EXPECT_TRUE(log.contains("clipboard cache - ignores empty clipboard data"));
}

TEST(ClipboardCacheTest, EntriesExpireByTheirInsertionTime)
{
    // Counted from the first insertion: "old" is saved at 0 s and "new" at 600 s. At 899 s "old"
    // is still there, at 900 s it has reached its expiry, and "new" is then only 300 s old.
    TestCache t(seconds(900));
    t.insert("old1", "old2", "old");
    t.now += seconds(600);
    t.insert("new1", "new2", "new");

    t.now += seconds(299);
    EXPECT_EQ("old", t.get("old1"));
    t.now += seconds(1);
    EXPECT_EQ("-", t.get("old1")) << "at the expiry it is gone";
    EXPECT_EQ("-", t.get("old2"));
    EXPECT_EQ("new", t.get("new2"));
    // Only the 3 bytes of "new" are left, so an expired payload also leaves the total.
    EXPECT_EQ(3u, t.cache.totalBytes());

    // Replacing a tag gives it a fresh time.
    t.insert("new1", "new2", "again");
    // "again" was saved at 900 s and lasts until 1800 s. With the time of the entry it replaced,
    // 600 s, it would have been gone at 1500 s.
    t.now += seconds(899);
    EXPECT_EQ("again", t.get("new1"));
    t.now += seconds(1);
    EXPECT_EQ("-", t.get("new1"));
    EXPECT_EQ(0u, t.cache.size());
    EXPECT_EQ(0u, t.cache.totalBytes());
}

TEST(ClipboardCacheTest, TheByteCapDropsTheOldestFirst)
{
    TestCache t(seconds(900), 10);
    t.insert("a1", "a2", "aaaa");
    t.now += seconds(1);
    t.insert("b1", "b2", "bbbb");
    EXPECT_EQ(8u, t.cache.totalBytes());

    // Replacing a's tag makes b the oldest.
    t.now += seconds(1);
    // The total stays at 8 bytes because the new text has the length of the old one. What changes
    // is the age: a now dates from second 2, b from second 1.
    t.insert("a1", "a2", "AAAA");
    t.now += seconds(1);
    t.insert("c1", "c2", "cc");
    EXPECT_EQ(10u, t.cache.totalBytes()) << "at the cap exactly nothing goes";
    EXPECT_EQ("bbbb", t.get("b1"));

    t.now += seconds(1);
    // One more byte would make 11 of 10, so b goes with both its tags, and 4 + 2 + 1 = 7 bytes
    // remain. Dropping by first use of a tag would have taken a instead.
    t.insert("d1", "d2", "d");
    EXPECT_EQ("-", t.get("b1"));
    EXPECT_EQ("-", t.get("b2"));
    EXPECT_EQ("AAAA", t.get("a2"));
    EXPECT_EQ("cc", t.get("c1"));
    EXPECT_EQ("d", t.get("d1"));
    EXPECT_EQ(7u, t.cache.totalBytes());
}

TEST(ClipboardCacheTest, APayloadOverTheCapIsRefusedAndItsTagsHoldNothing)
{
    TestCache t(seconds(900), 10);
    t.insert("a1", "a2", "aaaa");
    t.insert("b1", "b2", "bbbb");
    LogCapture log;
    // b2 held "bbbb" before. The refusal clears b2 but not b1, which is not named in this call, so
    // "bbbb" still counts and the total stays 4 + 4 = 8.
    t.insert("b2", "x", std::string(11, 'x'));
    EXPECT_TRUE(log.contains("is over the cache's 10 bytes"));
    EXPECT_EQ("aaaa", t.get("a1")) << "other clipboards stay";
    EXPECT_EQ("bbbb", t.get("b1"));
    EXPECT_EQ("-", t.get("b2")) << "an older clipboard is not taken for the refused one";
    EXPECT_EQ("-", t.get("x"));
    EXPECT_EQ(8u, t.cache.totalBytes());

    // Ten bytes fill the cap alone, so both older payloads have to go first.
    t.insert("c1", "c2", std::string(10, 'c'));
    EXPECT_EQ(std::string(10, 'c'), t.get("c1")) << "a payload of the cap's size fits alone";
    EXPECT_EQ("-", t.get("a1"));
    EXPECT_EQ(10u, t.cache.totalBytes());
}

TEST(ClipboardCacheTest, NoTagReachesTheLog)
{
    TestCache t;
    LogCapture log;
    // Storing, a hit and a miss are all run under the capture, since each could write a tag. The
    // capture has to exist before the first of them.
    t.insert("secretkey0123456", "secretkey6543210", "data");
    t.get("secretkey0123456");
    t.get("unknownkey000000");
    EXPECT_FALSE(log.contains("secretkey")) << log.all();
    EXPECT_FALSE(log.contains("unknownkey")) << log.all();
}
