/*
 * Checks the queue that holds messages for a client until a writer takes them. enqueue() first
 * looks for a queued message that the new one makes obsolete, removes it and appends the new one,
 * and returns the resulting queue size. Messages without such a predecessor are appended while the
 * limits on count and bytes allow it, and otherwise dropped, which marks the queue as overflowed
 * for good. dequeue() takes from the front and returns false when there is nothing to hand out.
 * The termination flag stops both directions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>

#include "Exceptions.hpp"
#include "../support/LogCapture.hpp"
#include "Message.hpp"
#include "SenderQueue.hpp"
#include "SigUtil.hpp"
#include "../support/Subprocess.hpp"

namespace
{
using MessagePtr = std::shared_ptr<Message>;
using MessageQueue = SenderQueue<MessagePtr>;

MessagePtr message(const std::string& text)
{
    return std::make_shared<Message>(text, Message::Dir::Out);
}

/// A "tile:" message as the broker sends it: the descriptor line and the image.
std::string tileText(const std::string& items)
{
    return "tile: nviewid=0 part=0 width=256 height=256 tileposx=0 tileposy=0 tilewidth=3840 "
           "tileheight=3840 "
           + items + "\n\x89PNG";
}

// Empties the queue from the front, so its content can be compared only once and further checks
// see an empty queue.
std::vector<std::string> drain(MessageQueue& queue)
{
    std::vector<std::string> texts;
    MessagePtr item;
    while (queue.dequeue(item))
        texts.emplace_back(item->data().begin(), item->data().end());
    return texts;
}
} // namespace

TEST(SenderQueueTest, NewStateReplacesTheQueuedOne)
{
    const std::string tileA = tileText("ver=1 imgsize=10 wid=1");
    // tileText() puts its items after the fixed ones, so tileText("nviewid=1") names the view
    // twice, and that case relies on the later value counting.
    const struct
    {
        const char* what;
        std::vector<std::string> queued;
        std::string added;
        // The whole queue from front to back; its length is also what enqueue() must return.
        std::vector<std::string> expected;
    } cases[] = {
        { "the replacing message goes last",
          { "setpart: part=1", tileA },
          "setpart: part=2",
          { tileA, "setpart: part=2" } },
        { "a tile that differs in version, size and wire id",
          { tileA, "status: x" },
          tileText("ver=2 imgsize=20 wid=2"),
          { "status: x", tileText("ver=2 imgsize=20 wid=2") } },
        { "only the descriptor line counts",
          { tileA },
          tileText("ver=1") + "other image",
          { tileText("ver=1") + "other image" } },
        { "a tile of another view", { tileA }, tileText("nviewid=1"),
          { tileA, tileText("nviewid=1") } },
        { "a preview of the same tile", { tileA }, tileText("id=0"), { tileA, tileText("id=0") } },
        { "a broadcast tile", { tileA }, tileText("broadcast=yes"),
          { tileA, tileText("broadcast=yes") } },
        { "the cursor",
          { "invalidatecursor: 1, 2, 3, 4", "textselection: a" },
          "invalidatecursor: 5, 6, 7, 8",
          { "textselection: a", "invalidatecursor: 5, 6, 7, 8" } },
        { "a progress value",
          { "statusindicatorsetvalue: 10" },
          "statusindicatorsetvalue: 20",
          { "statusindicatorsetvalue: 20" } },
        { "view cursors of two views both stay",
          { R"(invalidateviewcursor: {"viewId":"1","rectangle":"1, 2, 3, 4"})" },
          R"(invalidateviewcursor: {"viewId":"2","rectangle":"1, 2, 3, 4"})",
          { R"(invalidateviewcursor: {"viewId":"1","rectangle":"1, 2, 3, 4"})",
            R"(invalidateviewcursor: {"viewId":"2","rectangle":"1, 2, 3, 4"})" } },
        { "the view cursor of the same view, as a number or a string",
          { R"(invalidateviewcursor: {"viewId":1})", R"(invalidateviewcursor: {"viewId":2})" },
          R"(invalidateviewcursor: {"viewId":"1","part":0})",
          { R"(invalidateviewcursor: {"viewId":2})",
            R"(invalidateviewcursor: {"viewId":"1","part":0})" } },
        { "the cursor is not a view cursor",
          { R"(invalidateviewcursor: {"viewId":1})" },
          "invalidatecursor: 1, 2, 3, 4",
          { R"(invalidateviewcursor: {"viewId":1})", "invalidatecursor: 1, 2, 3, 4" } },
        { "a command that only begins with the same letters",
          { "setparts: 1" },
          "setpart: part=2",
          { "setparts: 1", "setpart: part=2" } },
        { "commands compare with their colon",
          { "setpart part=1" },
          "setpart: part=2",
          { "setpart part=1", "setpart: part=2" } },
        { "other messages are always appended",
          { "textselection: a" },
          "textselection: a",
          { "textselection: a", "textselection: a" } },
        { "a routed message by its first own token",
          { "client-1 setpart: part=1" },
          "setpart: part=2",
          { "setpart: part=2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageQueue queue;
        for (const std::string& text : c.queued)
            queue.enqueue(message(text));
        // In the first case "setpart: part=1" leaves the front and "setpart: part=2" goes behind
        // the tile, so the size stays 2. Replacing in place would give the same size, but the
        // order compared next would differ.
        EXPECT_EQ(c.expected.size(), queue.enqueue(message(c.added)));
        EXPECT_EQ(c.expected, drain(queue));
    }
}

TEST(SenderQueueTest, MessageThatCannotBeReadIsNotQueued)
{
    MessageQueue queue;
    queue.enqueue(message("status: x"));
    // What a tile or a view cursor replaces depends on its content, so enqueue() has to parse it:
    // the tile lacks most of its fields, and the cursors have no view id, are no object, or are no
    // JSON at all.
    EXPECT_THROW(queue.enqueue(message("tile: part=0 width=256")), BadArgumentException);
    EXPECT_THROW(queue.enqueue(message("invalidateviewcursor: {\"part\":0}")), Poco::Exception);
    EXPECT_THROW(queue.enqueue(message("invalidateviewcursor: [1]")), Poco::Exception);
    EXPECT_THROW(queue.enqueue(message("invalidateviewcursor: nothing")), Poco::Exception);
    // The failed calls neither added a message nor removed the one already waiting.
    EXPECT_EQ(1u, queue.size());
    // The lock was released on the way out.
    EXPECT_EQ(2u, queue.enqueue(message("status: y")));
}

TEST(SenderQueueTest, DequeueHandsOutTheOldestFirstAndCountsBytes)
{
    MessageQueue queue;
    MessagePtr item;
    // An empty queue answers at once; waiting for a message would hang this single-threaded test.
    EXPECT_FALSE(queue.dequeue(item));

    const MessagePtr first = message("status: x");
    queue.enqueue(first);
    queue.enqueue(message("setpart: part=1"));
    // "setpart: part=1" is 15 bytes long.
    EXPECT_EQ(first->size() + 15, queue.bytes());
    queue.enqueue(message("setpart: part=22"));
    // The replaced 15 bytes are subtracted and the new 16 added; without the subtraction the total
    // would grow with each replacement.
    EXPECT_EQ(first->size() + 16, queue.bytes());

    ASSERT_TRUE(queue.dequeue(item));
    // Compares pointers: the very object that was queued comes out, not a copy.
    EXPECT_EQ(first, item);
    EXPECT_EQ(1u, queue.size());
    EXPECT_EQ(16u, queue.bytes());
    ASSERT_TRUE(queue.dequeue(item));
    EXPECT_EQ(0u, queue.bytes());
    EXPECT_FALSE(queue.dequeue(item));
}

TEST(SenderQueueTest, DumpState)
{
    MessageQueue queue;
    const MessagePtr tile = message(tileText("ver=1"));
    const MessagePtr text = message("status: x\nmore");
    queue.enqueue(tile);
    queue.enqueue(text);

    std::ostringstream os;
    queue.dumpState(os);
    // The expected text is built with abbr(), so this test fixes the layout and the order, not how
    // a message is shortened.
    EXPECT_EQ("\n\t\tqueue size 2\n\t\t\ttype: binary\n\t\t\t" + tile->abbr()
                  + "\n\t\t\ttype: text\n\t\t\t" + text->abbr() + '\n',
              os.str());
}

TEST(SenderQueueTest, ClientThatDoesNotReadOverflowsTheQueue)
{
    MessageQueue queue;
    std::size_t size = 0;
    // Runs once more than the limit, and text selections don't replace each other, so the last one
    // finds the queue full.
    for (std::size_t i = 0; i <= MessageQueue::DefaultMaxItems; ++i)
        size = queue.enqueue(message("textselection: " + std::to_string(i)));
    EXPECT_EQ(MessageQueue::DefaultMaxItems, size);
    EXPECT_TRUE(queue.isOverflowed());
}

TEST(SenderQueueTest, FullQueueDropsNewItemsButStillReplaces)
{
    // Has to exist before the messages are dropped, so that the warning is captured.
    LogCapture log("warning");
    // Three messages at most; the 1000 bytes are far from reached, so only the count matters here.
    MessageQueue queue(3, 1000);
    queue.enqueue(message("setpart: part=1"));
    queue.enqueue(message("a: 1"));
    EXPECT_EQ(3u, queue.enqueue(message("a: 2")));
    // Being full is not yet an overflow; only a dropped message sets the mark.
    EXPECT_FALSE(queue.isOverflowed());

    EXPECT_EQ(3u, queue.enqueue(message("a: 3")));
    EXPECT_TRUE(queue.isOverflowed());
    EXPECT_EQ(3u, queue.enqueue(message("a: 4")));
    // Two messages were dropped but one warning was logged, so a client that stopped reading
    // doesn't flood the log.
    EXPECT_EQ(1u, log.count("SenderQueue: full with 3 messages"));

    // A replacing message takes the room of the one it removes.
    EXPECT_EQ(3u, queue.enqueue(message("setpart: part=2")));
    // "a: 3" and "a: 4" are gone: a full queue refuses the newcomer rather than pushing out the
    // oldest.
    EXPECT_EQ((std::vector<std::string>{ "a: 1", "a: 2", "setpart: part=2" }), drain(queue));

    // Room again, but the client stays marked.
    EXPECT_EQ(1u, queue.enqueue(message("a: 5")));
    EXPECT_TRUE(queue.isOverflowed());
}

TEST(SenderQueueTest, BytesLimitCountsPayloads)
{
    const std::string big(40, 'x');
    // Each message has 43 bytes: two make 86, a third would make 129 and exceed the limit of 100
    // bytes, long before 100 messages are reached.
    MessageQueue queue(100, 100);
    EXPECT_EQ(1u, queue.enqueue(message("a: " + big)));
    EXPECT_EQ(2u, queue.enqueue(message("b: " + big)));
    EXPECT_EQ(2u, queue.enqueue(message("c: " + big)));
    EXPECT_TRUE(queue.isOverflowed());

    // An empty queue takes any one message: its client has read everything so far.
    MessageQueue empty(100, 10);
    EXPECT_EQ(1u, empty.enqueue(message("a: " + big)));
    EXPECT_FALSE(empty.isOverflowed());
    // The 43 bytes already waiting exceed the limit of 10, so even 4 more are refused.
    EXPECT_EQ(1u, empty.enqueue(message("b: 1")));
    EXPECT_TRUE(empty.isOverflowed());
}

TEST(SenderQueueTest, TerminationQueuesAndHandsOutNothing)
{
    // The termination flag applies to the whole process and would disturb the tests that follow,
    // so it is set in a child. The exit code tells which check failed.
    Subprocess child(
        []()
        {
            MessageQueue queue;
            queue.enqueue(message("status: x"));
            SigUtil::setTerminationFlag();
            // The size stays 1 because the second message was not added.
            if (queue.enqueue(message("status: y")) != 1)
                return 1;
            MessagePtr item;
            // The item must also stay null, so a caller that ignores the result gets no message
            // either.
            if (queue.dequeue(item) || item)
                return 2;
            // The message queued before termination is held back, not discarded.
            return queue.size() == 1 ? 0 : 3;
        });
    // The exit code means something only once the child has ended.
    ASSERT_TRUE(child.waitExit());
    EXPECT_EQ(0, child.exitCode()) << child.err();
}

TEST(SenderQueueTest, ProducersAndAWriterShareTheQueue)
{
    constexpr int PerProducer = 500;
    MessageQueue queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back(
            [&queue, p]()
            {
                // Each round adds one message that stays until taken and one that replaces its
                // predecessor from any of the producers.
                for (int i = 0; i < PerProducer; ++i)
                {
                    queue.enqueue(message("a: " + std::to_string(p)));
                    queue.enqueue(message("setpart: part=" + std::to_string(i)));
                }
            });

    std::size_t taken = 0;
    std::thread writer(
        [&]()
        {
            MessagePtr item;
            // A fixed number of attempts that don't wait: those that find the queue empty count
            // nothing, so the total taken varies from run to run.
            for (int i = 0; i < 3 * PerProducer; ++i)
                if (queue.dequeue(item))
                    ++taken;
        });
    for (std::thread& t : producers)
        t.join();
    // Only after this join may the plain counter be read without a race.
    writer.join();

    const std::vector<std::string> left = drain(queue);
    std::size_t parts = 0;
    for (const std::string& text : left)
        parts += text.compare(0, 8, "setpart:") == 0;
    // Each "setpart:" removes the one before it, so two left over would mean that search and
    // append are not one step under the lock.
    EXPECT_LE(parts, 1u);
    EXPECT_EQ(0u, queue.bytes());
    // 3 producers times 500 rounds times 2 messages are 3000; more would mean that one was handed
    // out twice.
    EXPECT_LE(taken + left.size(), 6u * PerProducer);
    // The 1500 "a:" messages are never replaced, so each was taken or is left. The last "setpart:"
    // has no successor to remove it, which makes at least 1501. This needs a default limit large
    // enough that nothing is dropped.
    EXPECT_GE(taken + left.size(), 3u * PerProducer + 1);
}
