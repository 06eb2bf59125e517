// The kit's tile queue: sequences of puts (tiles, batches, cancellations, callbacks, any
// text), gets and cursor changes. A refused put changes nothing; a cancellation leaves no
// request of its versions; what a get returns is a queued message, or tiles that were queued.
// Input: a series of steps, each a byte choosing the step and the bytes it reads (see step()).
// libFuzzer: -max_len=2048
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exceptions.hpp"
#include "FuzzSupport.hpp"
#include "MessageQueue.hpp"
#include "Protocol.hpp"
#include "TileDesc.hpp"

namespace
{
using Texts = std::vector<std::string>;

// Compares the whole first word, so "tilecombine" does not count as a tile. A message without a
// blank is compared in full.
bool isTileRequest(const std::string& message)
{
    return message.substr(0, message.find(' ')) == "tile";
}

std::string tileLine(Fuzz::Input& input)
{
    const int column = input.take() % 24;
    const int row = input.take() % 4;
    const int ver = input.take() % 8;
    // Bit 0 gives the tile a preview id from the high four bits, bit 1 a wire id, bit 2 selects
    // part 1 and bit 3 view 1. For 0x35 that is id 3, no wire id, part 1, view 0.
    const uint8_t flags = input.take();
    TileDesc tile(flags & 8 ? 1 : 0, flags & 4 ? 1 : 0, 256, 256, column * 3840, row * 3840, 3840,
                  3840, ver, 0, flags & 1 ? flags >> 4 : -1, false);
    tile.setWireId(flags & 2 ? 5 : 0);
    return tile.serialize("tile");
}

std::string batchLine(Fuzz::Input& input)
{
    const int count = 1 + input.take() % 4;
    // The three lists grow together and so have equal lengths, which the batch parser requires.
    // The same position may occur twice.
    std::string xs, ys, vers;
    for (int i = 0; i < count; ++i)
    {
        const char* comma = i ? "," : "";
        // The remainder is taken before the multiplication: 25 % 24 * 3840 is 3840, the second
        // column.
        xs += comma + std::to_string(input.take() % 24 * 3840);
        ys += comma + std::to_string(input.take() % 4 * 3840);
        vers += comma + std::to_string(input.take() % 8);
    }
    // View and part are fixed at 0, so a batch can share tiles only with those lines of tileLine()
    // that have bits 2 and 3 clear.
    return "tilecombine nviewid=0 part=0 width=256 height=256 tileposx=" + xs + " tileposy=" + ys
           + " tilewidth=3840 tileheight=3840 ver=" + vers;
}

std::string callbackLine(Fuzz::Input& input)
{
    // Type 0 is listed twice and so comes up for two of the nine remainders; it is also the type
    // with the most text forms below.
    static const int Types[] = { 0, 0, 1, 5, 8, 24, 28, 3, 29 };
    const int type = Types[input.take() % (sizeof(Types) / sizeof(Types[0]))];
    const std::string head = "callback " + std::to_string(input.take() % 3) + ' '
                             + std::to_string(type) + ' ';
    const uint8_t form = input.take() % 4;
    if (type == 0 && form == 0)
        return head + "EMPTY, " + std::to_string(input.take() % 2);
    if (type == 0)
    {
        std::string area;
        // Each number brings its own ", ", so the last number can follow directly. A byte times
        // 100 gives 0 to 25500.
        for (int i = 0; i < 4; ++i)
            area += std::to_string(input.take() * 100) + ", ";
        return head + area + std::to_string(input.take() % 2);
    }
    if (type == 8)
        return head + (form ? ".uno:Bold=" : ".uno:ModifiedStatus=") + std::to_string(form);
    // This view id is drawn separately from the one in head, so the two may differ.
    if (type == 24 || type == 28)
        return head + "{\"viewId\":" + std::to_string(input.take() % 3) + '}';
    return head + std::to_string(form);
}

/// The tile requests among the messages: their id, version and wire id.
std::set<std::string> tileKeys(const Texts& messages)
{
    std::set<std::string> keys;
    for (const std::string& message : messages)
    {
        if (!isTileRequest(message))
            continue;
        // A tile line that does not parse throws out of here uncaught, so the queue is also held
        // to storing only valid tile lines.
        const TileDesc tile = TileDesc::parse(message);
        keys.insert(tile.generateID() + ' ' + std::to_string(tile.getVersion()) + ' '
                    + std::to_string(tile.getWireId()));
    }
    return keys;
}

void checkPut(TileQueue& queue, const std::string& message)
{
    // The copy is taken before the put, so that a refusal can be checked to have left both the
    // messages and their order as they were.
    const Texts before = queue.contents();
    try
    {
        queue.put(message);
    }
    catch (const BadArgumentException&)
    {
        FUZZ_CHECK(queue.contents() == before);
        return;
    }
    catch (const std::out_of_range&)
    {
        FUZZ_CHECK(queue.contents() == before);
        return;
    }

    const Texts after = queue.contents();
    // 12 is the length of "canceltiles " with its blank; what follows is the list of versions.
    if (message.compare(0, 12, "canceltiles ") != 0)
        return;

    const StringVector versions = Util::tokenize(message.substr(12), ',');
    for (const std::string& left : after)
    {
        std::string ver, id;
        // Tiles that carry an id are exempt from cancellation, and those without a version cannot
        // match. After "canceltiles 3,5" a plain tile with ver=5 must be gone, but one that also
        // has an id may stay.
        if (!isTileRequest(left) || ZORVProtocol::getTokenStringFromMessage(left, "id", id)
            || !ZORVProtocol::getTokenStringFromMessage(left, "ver", ver))
            continue;
        for (std::size_t i = 0; i < versions.size(); ++i)
            FUZZ_CHECK(!versions.equals(i, ver.c_str()));
    }
}

void checkGet(TileQueue& queue)
{
    const Texts before = queue.contents();
    // get() is not called on an empty queue; the checks below need at least one message to start
    // from.
    if (before.empty())
        return;

    const MessageQueueBase::Payload payload = queue.get();
    const std::string result(payload.begin(), payload.end());
    const std::size_t left = queue.size();
    FUZZ_CHECK(left < before.size());

    const std::string word = result.substr(0, result.find(' '));
    if (word != "tile" && word != "tilecombine")
    {
        // A message that is not a tile leaves alone and unchanged: one entry fewer, and its text
        // equal to one that was queued.
        FUZZ_CHECK(left == before.size() - 1);
        bool queued = false;
        for (const std::string& message : before)
            queued = queued || message == result;
        FUZZ_CHECK(queued);
        return;
    }

    std::vector<TileDesc> tiles;
    if (word == "tile")
        tiles.push_back(TileDesc::parse(result));
    else
        tiles = TileCombined::parse(result).getTiles();
    // One get may join several tiles, and each must be paid for by a removed message. Going from 5
    // messages to 2 allows up to 3 tiles; removing more than are returned is accepted.
    FUZZ_CHECK(!tiles.empty() && before.size() - left >= tiles.size());

    // Built from the contents before the get, as the returned tiles are no longer queued.
    // tileKeys() skips "tilecombine" lines, so a batch has to be held as separate tiles to be
    // found here.
    const std::set<std::string> queued = tileKeys(before);
    for (const TileDesc& tile : tiles)
        FUZZ_CHECK(queued.count(tile.generateID() + ' ' + std::to_string(tile.getVersion()) + ' '
                                + std::to_string(tile.getWireId()))
                   == 1);
}

void step(TileQueue& queue, Fuzz::Input& input)
{
    switch (input.take() % 8)
    {
        case 0:
            checkPut(queue, tileLine(input));
            break;
        case 1:
            checkPut(queue, batchLine(input));
            break;
        case 2:
            // Versions come from the same range, 0 to 7, as those of tileLine() and batchLine(),
            // so a cancellation can hit tiles already queued.
            checkPut(queue, "canceltiles " + std::to_string(input.take() % 8) + ','
                                + std::to_string(input.take() % 8));
            break;
        case 3:
            checkPut(queue, callbackLine(input));
            break;
        case 4:
            // Free text up to the end of the line: the way to reach the queue with messages that
            // the builders above never form.
            checkPut(queue, input.takeLine());
            break;
        case 5:
            checkGet(queue);
            break;
        case 6:
        {
            // Views go up to 3 although tileLine() makes only 0 and 1, so cursors also exist for
            // views without tiles. The position lies on the tiles' own grid.
            const int view = input.take() % 4;
            const int x = input.take() % 24 * 3840;
            const int y = input.take() % 4 * 3840;
            queue.updateCursorPosition(view, 0, x, y, input.take(), input.take());
            break;
        }
        default:
        {
            // The high bit chooses between the two calls and the low two bits name the view: 0x82
            // removes view 2, 0x02 moves it to the end.
            const uint8_t view = input.take();
            if (view & 0x80)
                queue.removeView(view % 4);
            else
                queue.moveViewToEnd(view % 4);
            break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    TileQueue queue;
    // Each step takes at least the byte that chooses it, so the loop ends with the input.
    while (input.restSize() > 0)
        step(queue, input);

    // Every get must remove at least one message, so as many gets as there are messages are enough
    // to empty the queue. The count also bounds the loop.
    for (std::size_t i = queue.size(); i > 0 && !queue.isEmpty(); --i)
        checkGet(queue);
    FUZZ_CHECK(queue.isEmpty());
    return 0;
}
