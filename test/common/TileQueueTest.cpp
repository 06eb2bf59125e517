/*
 * Feeds text messages into the message queues and checks what stays queued and what a reader
 * receives. Comparisons with contents() mostly show the work of put(): replacing duplicates,
 * merging areas, cancelling tiles and splitting batches. Calls to get() show what reading adds:
 * choosing which tile goes first and joining neighbours into one tilecombine. Table tests build a
 * new TileQueue for each row, so no row sees messages left by another. The other tile tests use
 * the fixture's queue, where leftovers and the order of calls within a test count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/LogCapture.hpp"
#include "Exceptions.hpp"
#include "MessageQueue.hpp"

namespace
{
using Texts = std::vector<std::string>;

/// A tile request as the server writes it, in row y and column x of 3840-twip tiles.
std::string tile(int column, int row, int ver, const std::string& more = std::string(),
                 const std::string& wid = "0")
{
    // Field order matters, because expectations compare whole strings, including requests the
    // queue writes itself when it splits a batch. For example, tile(1, 0, 2) gives tileposx=3840
    // tileposy=0 and ver=2. wid stands before ver and more after it, so the duplicate tests can
    // vary the text on either side of the version.
    return "tile nviewid=0 part=0 width=256 height=256 tileposx=" + std::to_string(column * 3840)
           + " tileposy=" + std::to_string(row * 3840)
           + " tilewidth=3840 tileheight=3840 oldwid=0 wid=" + wid + " ver=" + std::to_string(ver)
           + more;
}

std::string preview(int column, int row, int ver, int id)
{
    // The trailing id sets a preview apart from an ordinary tile request: cancelling its version
    // leaves it queued, and a read can move it behind ordinary tiles.
    return tile(column, row, ver, " id=" + std::to_string(id));
}

class TileQueueTest : public ::testing::Test
{
protected:
    void put(const Texts& messages)
    {
        for (const std::string& message : messages)
            _queue.put(message);
    }

    std::string get()
    {
        // This read has no timeout and waits while the queue is empty, so something must be queued
        // before the call or the test hangs.
        const MessageQueueBase::Payload payload = _queue.get();
        return std::string(payload.begin(), payload.end());
    }

    /// Everything the reader gets, in order.
    Texts getAll()
    {
        Texts texts;
        // Emptiness is checked before every read because one get() may take several tile requests
        // out at once, so the number of reads does not follow from the number of messages put.
        while (!_queue.isEmpty())
            texts.push_back(get());
        return texts;
    }

    // gtest creates a new fixture object for each test, so every test starts with an empty queue
    // and no views or cursors.
    TileQueue _queue;
};
} // namespace

// The old request is found although another message stands between the two. It is removed rather
// than overwritten in place, so the new one loses the old position and ends up behind "other".
TEST_F(TileQueueTest, SameTileReplacesTheQueuedRequestAtTheBack)
{
    const std::string line = "tile part=0 width=256 height=256 tileposx=0 tileposy=0 "
                             "tilewidth=3840 tileheight=3840 ver=1";
    put({ line, "other", line });
    EXPECT_EQ((Texts{ "other", line }), _queue.contents());
}

// Requests count as the same tile when their text before the version agrees. Versions 1 and 2 of
// tile(0, 0) therefore collapse into the newer one, whatever follows ver. A different wid or
// position lies before the version, so both requests stay.
TEST_F(TileQueueTest, DuplicatesIgnoreWhatFollowsTheVersion)
{
    const struct
    {
        const char* what;
        std::string queued;
        std::string added;
        bool replaced;
    } cases[] = {
        { "another version", tile(0, 0, 1), tile(0, 0, 2), true },
        { "an image size and a preview id", tile(0, 0, 1), tile(0, 0, 2, " id=3 imgsize=100"),
          true },
        { "another wire id", tile(0, 0, 1), tile(0, 0, 1, "", "7"), false },
        { "another position", tile(0, 0, 1), tile(1, 0, 1), false },
    };
    for (const auto& c : cases)
    {
        // Adds the row's label to failure messages, which would otherwise not tell which row of
        // the loop failed.
        SCOPED_TRACE(c.what);
        TileQueue queue;
        queue.put(c.queued);
        queue.put(c.added);
        const Texts expected = c.replaced ? Texts{ c.added } : Texts{ c.queued, c.added };
        EXPECT_EQ(expected, queue.contents());
    }
}

// Versions are compared as whole numbers, so cancelling 5 leaves 51 and 15 alone. A trailing comma
// and an empty list are both accepted. Only ordinary tile requests are affected: a preview of
// version 5 stays, and so do other messages that merely contain ver=5. The cancel message acts at
// once and is not queued itself.
TEST_F(TileQueueTest, CancelTilesDropsTheRequestsOfExactlyTheseVersions)
{
    const struct
    {
        const char* what;
        Texts queued;
        std::string cancel;
        Texts left;
    } cases[] = {
        { "version 5, not 51 or 15",
          { tile(0, 0, 5), tile(1, 0, 51), tile(2, 0, 15), tile(3, 0, 6) },
          "canceltiles 5,",
          { tile(1, 0, 51), tile(2, 0, 15), tile(3, 0, 6) } },
        { "several versions", { tile(0, 0, 5), tile(1, 0, 51), tile(2, 0, 6) }, "canceltiles 5,51",
          { tile(2, 0, 6) } },
        { "a preview stays", { preview(0, 0, 5, 1), tile(1, 0, 5) }, "canceltiles 5",
          { preview(0, 0, 5, 1) } },
        { "other messages keep their order",
          { "callback 1 2 text ver=5", tile(0, 0, 5), "other ver=5" },
          "canceltiles 5",
          { "callback 1 2 text ver=5", "other ver=5" } },
        { "no versions", { tile(0, 0, 5) }, "canceltiles ", { tile(0, 0, 5) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TileQueue queue;
        for (const std::string& message : c.queued)
            queue.put(message);
        queue.put(c.cancel);
        EXPECT_EQ(c.left, queue.contents());
    }
}

// Without the space after the word the message throws, whereas "canceltiles " with an empty list
// is accepted and simply cancels nothing.
TEST_F(TileQueueTest, BareCancelTilesIsRefusedAndChangesNothing)
{
    put({ tile(0, 0, 5) });
    EXPECT_THROW(_queue.put("canceltiles"), std::out_of_range);
    EXPECT_EQ((Texts{ tile(0, 0, 5) }), _queue.contents());
}

// The comma lists are matched by index: the third entries 7680, 3840 and 6 become tile(2, 1, 6).
// Each resulting request also goes through the duplicate check, so version 5 of column 1 replaces
// the version 3 queued earlier.
TEST_F(TileQueueTest, BatchEntersAsOneRequestPerTile)
{
    put({ tile(1, 0, 3),
          "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840,7680 "
          "tileposy=0,0,3840 tilewidth=3840 tileheight=3840 ver=4,5,6 oldwid=0,0,0 wid=0,0,0" });
    EXPECT_EQ((Texts{ tile(0, 0, 4), tile(1, 0, 5), tile(2, 1, 6) }), _queue.contents());
}

// The batch has two x positions but one y position, and the single tile has no tile size. Both
// throw, and the final comparison shows that no part of the batch got in and the earlier request
// survived.
TEST_F(TileQueueTest, RequestThatIsNoTileIsRefusedBeforeAnythingIsQueued)
{
    put({ tile(0, 0, 1) });
    EXPECT_THROW(_queue.put("tilecombine part=0 width=256 height=256 tilewidth=3840 "
                            "tileheight=3840 tileposx=0,3840 tileposy=0"),
                 BadArgumentException);
    EXPECT_THROW(_queue.put("tile part=0 width=256 height=256 tileposx=0 tileposy=0"),
                 BadArgumentException);
    EXPECT_EQ((Texts{ tile(0, 0, 1) }), _queue.contents());
}

// The callback at the front is read first. The next read takes the tile at the front and pulls its
// neighbour from behind "other", so "other" comes out last. The combined message lists imgsize=0,0
// although neither request carried an image size.
TEST_F(TileQueueTest, TilesOfOneRowComeOutCombined)
{
    put({ "callback 1 0 0, 0, 100, 100, 0", tile(0, 0, 1), "other", tile(1, 0, 2) });
    EXPECT_EQ("callback 1 0 0, 0, 100, 100, 0", get());
    EXPECT_EQ("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
              "imgsize=0,0 tilewidth=3840 tileheight=3840 ver=1,2 oldwid=0,0 wid=0,0",
              get());
    EXPECT_EQ("other", get());
}

// Distances are measured from the tile at (0, 0), which goes first as no view has a cursor. Column
// 16 starts at 16 * 3840 = 61440 twips and still joins; column 17 at 65280 does not. The rows with
// another part, view or image size lie within reach, so only that one field keeps them apart.
TEST_F(TileQueueTest, CombineKeepsWithinSixteenColumnsAndAdjacentRows)
{
    const std::string single = "tile nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 "
                               "tilewidth=3840 tileheight=3840 oldwid=0 wid=0 ver=1";
    const struct
    {
        const char* what;
        std::string other;
        bool combined;
    } cases[] = {
        { "column 16", tile(16, 0, 2), true },
        { "column 17", tile(17, 0, 2), false },
        { "the row below touches", tile(0, 1, 2), true },
        { "two rows below", tile(0, 2, 2), false },
        { "another part", "tile nviewid=0 part=1 width=256 height=256 tileposx=0 tileposy=0 "
                          "tilewidth=3840 tileheight=3840 ver=2",
          false },
        { "another view", "tile nviewid=1 part=0 width=256 height=256 tileposx=3840 tileposy=0 "
                          "tilewidth=3840 tileheight=3840 ver=2",
          false },
        { "another image size", "tile nviewid=0 part=0 width=512 height=256 tileposx=3840 "
                                "tileposy=0 tilewidth=3840 tileheight=3840 ver=2",
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TileQueue queue;
        queue.put(tile(0, 0, 1));
        queue.put(c.other);
        const MessageQueueBase::Payload payload = queue.get();
        const std::string first(payload.begin(), payload.end());
        if (c.combined)
        {
            // A position of 0 means the text starts with the word; a mere occurrence further on
            // would not pass.
            EXPECT_EQ(0u, first.find("tilecombine ")) << first;
        }
        else
        {
            EXPECT_EQ(single, first);
            // The tile that was not combined must still be queued for a later read, not lost.
            EXPECT_EQ(1u, queue.size());
        }
    }
}

// All three requests are queued, but the combined message names each position once. For position
// (0, 0) it keeps version 1 from the first request. The one with wid 9 is taken out as well, as
// the empty queue shows.
TEST_F(TileQueueTest, CombinedTilesAtOnePositionAreSentOnce)
{
    // Another wire id is not a duplicate request, but the same tile to render.
    put({ tile(0, 0, 1), tile(1, 0, 2), tile(0, 0, 3, "", "9") });
    EXPECT_EQ("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 tileposy=0,0 "
              "imgsize=0,0 tilewidth=3840 tileheight=3840 ver=1,2 oldwid=0,0 wid=0,0",
              get());
    EXPECT_TRUE(_queue.isEmpty());
}

TEST_F(TileQueueTest, PreviewStopsThePriorityScanButNotTheCombining)
{
    put({ tile(0, 0, 1), preview(5, 5, 1, 7), tile(1, 0, 1) });
    // The space after 3840 closes the position list, so the match also fails if the preview's
    // column, 5 * 3840 = 19200, had been added.
    EXPECT_EQ(0u, get().find("tilecombine nviewid=0 part=0 width=256 height=256 tileposx=0,3840 "));
    EXPECT_EQ((Texts{ preview(5, 5, 1, 7) }), _queue.contents());
}

// A preview at the front is not held back. During that read the second preview moves behind the
// tile, so the tile is next although it was queued later.
TEST_F(TileQueueTest, PreviewAtTheFrontGoesOutAndTheOthersGoBehindTheTiles)
{
    put({ preview(0, 0, 1, 1), preview(1, 0, 1, 2), tile(5, 5, 1) });
    EXPECT_EQ(preview(0, 0, 1, 1), get());
    EXPECT_EQ((Texts{ tile(5, 5, 1), preview(1, 0, 1, 2) }), _queue.contents());
}

TEST_F(TileQueueTest, TileAtTheLatestViewsCursorGoesFirst)
{
    const std::string a = tile(0, 0, 1);
    const std::string b = tile(0, 5, 1);
    _queue.moveViewToEnd(3);
    _queue.moveViewToEnd(7);
    EXPECT_EQ((std::vector<int>{ 3, 7 }), _queue.getViewOrder());
    // View 3's cursor lies in tile a. View 7's starts at y = 19300, inside row 5, which spans
    // 19200 to 23040, and so in tile b. View 7 is last in the view order, so its tile is
    // preferred.
    _queue.updateCursorPosition(3, 0, 100, 100, 10, 10);
    _queue.updateCursorPosition(7, 0, 100, 5 * 3840 + 100, 10, 10);

    // The tiles are five rows apart and cannot be combined, so each read returns one of them.
    // Because a is queued first, getting b first must come from the cursor.
    put({ a, b });
    EXPECT_EQ(b, get());
    EXPECT_EQ(a, get());

    // Once view 3 acts last, its tile wins.
    _queue.moveViewToEnd(3);
    put({ a, b });
    EXPECT_EQ(a, get());
    EXPECT_EQ(b, get());

    // A cursor on the edge of a tile touches it; the cursor's part does not count.
    _queue.removeView(3);
    // With no width or height at y = 3840, the cursor only touches the lower edge of tile a. Since
    // b is queued first this time, the order again depends on the cursor alone.
    _queue.updateCursorPosition(7, 4, 0, 3840, 0, 0);
    put({ b, a });
    EXPECT_EQ(a, get());
}

TEST_F(TileQueueTest, WithoutCursorsTheFrontTileGoesFirst)
{
    put({ tile(0, 3, 1), tile(0, 0, 1) });
    EXPECT_EQ(tile(0, 3, 1), get());

    // A view without a cursor has one at the origin.
    _queue.moveViewToEnd(1);
    // tile(0, 0, 1) is still queued from before. Putting it again moves it to the back, so row 3
    // is in front once more and only the view can bring row 0 out first.
    put({ tile(0, 3, 1), tile(0, 0, 1) });
    EXPECT_EQ(tile(0, 0, 1), get());
}

// The payload reads x, y, width, height, part. Areas from 1000 to 4000 and from 2500 to 5500 merge
// into x = 1000, width 4500. Touching is enough, as 0 to 10000 and 10000 to 15360 show, but the
// union may be at most 15360 wide and 7680 high. These limits do not protect an older area lying
// inside the new one: it goes even when the new one is 20000 wide. Merging stays within one view
// and part, and the result goes to the back.
TEST_F(TileQueueTest, InvalidationCallbacks)
{
    const struct
    {
        const char* what;
        Texts queued;
        std::string added;
        Texts expected;
    } cases[] = {
        { "overlapping areas merge",
          { "callback 1 0 2500, 2000, 3000, 500, 0" },
          "callback 1 0 1000, 2000, 3000, 500, 0",
          { "callback 1 0 1000, 2000, 4500, 500, 0" } },
        { "a union 15360 wide merges",
          { "callback 1 0 0, 0, 10000, 100, 0" },
          "callback 1 0 10000, 0, 5360, 100, 0",
          { "callback 1 0 0, 0, 15360, 100, 0" } },
        { "one twip wider stays apart",
          { "callback 1 0 0, 0, 10000, 100, 0" },
          "callback 1 0 10000, 0, 5361, 100, 0",
          { "callback 1 0 0, 0, 10000, 100, 0", "callback 1 0 10000, 0, 5361, 100, 0" } },
        { "a union 7680 high merges",
          { "callback 1 0 0, 0, 100, 4000, 0" },
          "callback 1 0 0, 4000, 100, 3680, 0",
          { "callback 1 0 0, 0, 100, 7680, 0" } },
        { "one twip higher stays apart",
          { "callback 1 0 0, 0, 100, 4000, 0" },
          "callback 1 0 0, 4000, 100, 3681, 0",
          { "callback 1 0 0, 0, 100, 4000, 0", "callback 1 0 0, 4000, 100, 3681, 0" } },
        { "a smaller area inside goes",
          { "callback 1 0 100, 100, 10, 10, 0", "other" },
          "callback 1 0 0, 0, 20000, 20000, 0",
          { "other", "callback 1 0 0, 0, 20000, 20000, 0" } },
        { "the whole part removes every area of that part and view",
          { "callback 1 0 0, 0, 10, 10, 0", "callback 1 0 50, 50, 10, 10, 1",
            "callback 2 0 0, 0, 10, 10, 0", "callback 1 0 EMPTY, 0", "other" },
          "callback 1 0 EMPTY, 0",
          { "callback 1 0 50, 50, 10, 10, 1", "callback 2 0 0, 0, 10, 10, 0", "other",
            "callback 1 0 EMPTY, 0" } },
        { "areas apart stay",
          { "callback 1 0 0, 0, 10, 10, 0" },
          "callback 1 0 100, 100, 10, 10, 0",
          { "callback 1 0 0, 0, 10, 10, 0", "callback 1 0 100, 100, 10, 10, 0" } },
        { "a payload of another form is queued as it is",
          { "callback 1 0 0, 0, 10, 10, 0" },
          "callback 1 0 0, 0, 10",
          { "callback 1 0 0, 0, 10, 10, 0", "callback 1 0 0, 0, 10" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TileQueue queue;
        for (const std::string& message : c.queued)
            queue.put(message);
        queue.put(c.added);
        EXPECT_EQ(c.expected, queue.contents());
    }
}

// What makes an older callback obsolete depends on its type. Type 8 compares the command before
// the equals sign, with .uno:ModifiedStatus exempt. Type 5 needs only the same view and type. Type
// 24 compares the viewId inside the JSON, where the string "3" equals the number 3. If the JSON
// cannot be read or the type is not handled, nothing is removed. In every row the new message ends
// up last.
TEST_F(TileQueueTest, ObsoleteCallbacks)
{
    const struct
    {
        const char* what;
        Texts queued;
        std::string added;
        Texts expected;
    } cases[] = {
        { "a state change replaces the same command",
          { "callback 1 8 .uno:Bold=true", "callback 1 8 .uno:Italic=true" },
          "callback 1 8 .uno:Bold=false",
          { "callback 1 8 .uno:Italic=true", "callback 1 8 .uno:Bold=false" } },
        { "every modified state stays",
          { "callback 1 8 .uno:ModifiedStatus=true" },
          "callback 1 8 .uno:ModifiedStatus=false",
          { "callback 1 8 .uno:ModifiedStatus=true", "callback 1 8 .uno:ModifiedStatus=false" } },
        { "a state of another view stays",
          { "callback 2 8 .uno:Bold=true" },
          "callback 1 8 .uno:Bold=false",
          { "callback 2 8 .uno:Bold=true", "callback 1 8 .uno:Bold=false" } },
        { "a type 5 removes the older one of its view and type only",
          { "callback 1 5 a", "callback 1 10 b", "callback 2 5 c" },
          "callback 1 5 d",
          { "callback 1 10 b", "callback 2 5 c", "callback 1 5 d" } },
        { "a view callback of the same view",
          { R"(callback 1 24 {"viewId":"3","x":1})", R"(callback 1 24 {"viewId":4})" },
          R"(callback 1 24 {"viewId":3,"x":2})",
          { R"(callback 1 24 {"viewId":4})", R"(callback 1 24 {"viewId":3,"x":2})" } },
        { "a view callback that is no JSON removes nothing",
          { R"(callback 1 26 {"viewId":3})" },
          "callback 1 26 nothing",
          { R"(callback 1 26 {"viewId":3})", "callback 1 26 nothing" } },
        { "a type the queue does not know",
          { "callback 1 29 a", "callback 1 3 a" },
          "callback 1 29 a",
          { "callback 1 29 a", "callback 1 3 a", "callback 1 29 a" } },
        { "a type that is no number",
          { "callback 1 x a" },
          "callback 1 x a",
          { "callback 1 x a", "callback 1 x a" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TileQueue queue;
        for (const std::string& message : c.queued)
            queue.put(message);
        queue.put(c.added);
        EXPECT_EQ(c.expected, queue.contents());
    }
}

TEST_F(TileQueueTest, OtherMessagesKeepTheirOrder)
{
    // A word that only begins with "tile" is no tile request: it passes in order.
    put({ "a", "tileprocessed tile=0:0:0:3840:3840:0", "b", "callback 1 7 x", "c" });
    // Draining through get() instead of looking at contents() shows that reading does not reorder
    // these messages either.
    EXPECT_EQ((Texts{ "a", "tileprocessed tile=0:0:0:3840:3840:0", "b", "callback 1 7 x", "c" }),
              getAll());
}

TEST_F(TileQueueTest, TraceLinesTellWhatWasCancelledAndCombined)
{
    // The capture must exist before the first message is put, as it has to see the trace lines of
    // the calls below. Cancelling version 5 leaves two of three tiles, and the read then combines
    // columns 1 and 2, leaving none.
    LogCapture log("trace");
    put({ tile(0, 0, 5), tile(1, 0, 6), tile(2, 0, 6) });
    _queue.put("canceltiles 5,");
    get();
    EXPECT_TRUE(log.contains("Processing [canceltiles 5,]. Before canceltiles have 3 in queue."));
    EXPECT_TRUE(log.contains("Matched 5, Removing [" + tile(0, 0, 5) + ']'));
    EXPECT_TRUE(log.contains("After canceltiles have 2 in queue."));
    EXPECT_TRUE(log.contains("Combined 2 tiles, leaving 0 in queue."));
}

TEST(MessageQueueTest, ReaderWaitsForAMessage)
{
    MessageQueueBase queue;
    MessageQueueBase::Payload payload;
    EXPECT_FALSE(queue.get(payload, std::chrono::milliseconds(0)));

    // The result is the same whichever thread runs first: either the message is already there, or
    // get() waits until the writer puts it.
    std::thread writer([&queue]() { queue.put(std::string("hello")); });
    const MessageQueueBase::Payload got = queue.get();
    // A std::thread destroyed while still joinable ends the program, and the writer uses the queue
    // by reference, so it is joined before either goes out of scope.
    writer.join();
    EXPECT_EQ("hello", std::string(got.begin(), got.end()));

    queue.put(std::string("a"));
    queue.put(std::string("b"));
    EXPECT_EQ(2u, queue.size());
    // Both messages were put by this thread, so a zero timeout is enough. A failure stops the test
    // here because the payload is read next.
    ASSERT_TRUE(queue.get(payload, std::chrono::milliseconds(0)));
    EXPECT_EQ("a", std::string(payload.begin(), payload.end()));
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
}
