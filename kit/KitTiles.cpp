/*
 * Turns tile requests into PNG answers, with the work split between two moments. The commands
 * added by install() only change the queue; renderNext(), called later, takes one slice, renders
 * each of its tiles from the document's current bytes and sends one message, a text header
 * followed by the image data. Font samples and command values skip the queue and are answered at
 * once. Both kinds of tile answer draw their wire ids from one counter, and the behaviour switches
 * are fixed at construction.
 */
#include "KitTiles.hpp"

#include <cstdlib>
#include <exception>
#include <thread>

#include "KitDocument.hpp"
#include "KitPng.hpp"
#include "Log.hpp"
#include "Protocol.hpp"

namespace
{
/// Bytes a malformed answer claims beyond what it carries.
constexpr int BadAnswerExcess = 1000;
constexpr unsigned long MaxDelayMs = 10000;

/// The colour of a byte's cell: every value its own.
void cellColour(unsigned char byte, std::uint8_t* pixel)
{
    // The first channel alone keeps the values apart; the other two spread neighbouring values
    // further. Byte 65 gives 65, 190 and 101 (65 * 37 = 2405, whose low byte is 101).
    pixel[0] = byte;
    pixel[1] = static_cast<std::uint8_t>(255 - byte);
    pixel[2] = static_cast<std::uint8_t>((byte * 37) & 0xff);
}

std::string jsonEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            escaped += '\\';
        // Control characters are dropped, not escaped. The cast matters where char is signed:
        // without it the bytes of a multi-byte UTF-8 character would be negative and would be
        // dropped too.
        if (static_cast<unsigned char>(c) >= 0x20)
            escaped += c;
    }
    return escaped;
}
} // namespace

const std::vector<std::string>& KitTiles::fontNames()
{
    static const std::vector<std::string> names = { "Sans", "Serif", "Mono" };
    return names;
}

// The document is held by reference and read at each rendering, so it has to outlive this object.
KitTiles::KitTiles(KitMessageHandler::Sender sender, const KitDocument& document,
                   Behaviour behaviour)
    : _sender(std::move(sender))
    , _document(document)
    , _behaviour(behaviour)
    , _lastWireId(0)
{
}

KitTiles::Behaviour KitTiles::behaviourFromEnvironment()
{
    Behaviour behaviour;
    const char* bad = std::getenv("SORVANE_DEVKIT_BAD_TILES");
    behaviour.badAnswers = bad && *bad && std::string(bad) != "0";
    const char* slow = std::getenv("SORVANE_DEVKIT_SLOW_TILES_MS");
    char* end = nullptr;
    // The end pointer is set only when the variable exists, which is why the test below checks
    // slow before it looks at *end. "250" gives 250 ms; "250ms" stops at the m, and "20000" is
    // over the limit, so both leave the delay at 0.
    const unsigned long ms = slow ? std::strtoul(slow, &end, 10) : 0;
    // Ten seconds at most: a switch typed wrong must not hang a test run.
    if (slow && *slow && *end == '\0' && ms <= MaxDelayMs)
        behaviour.delayMs = static_cast<unsigned>(ms);
    const char* cheap = std::getenv("SORVANE_DEVKIT_CHEAP_TILES");
    behaviour.cheapImages = cheap && *cheap && std::string(cheap) != "0";
    return behaviour;
}

void KitTiles::install(KitMessageHandler& handler, KitDocument& document)
{
    // The handlers capture this object, so it has to live as long as they can be called. queue()
    // catches what a bad request throws, so the outcome is Continue even then.
    const KitMessageHandler::Command queued = [this](const StringVector&, const std::string& message)
    {
        queue(message);
        return KitMessageHandler::Outcome::Continue;
    };
    handler.addCommand("tile", queued);
    handler.addCommand("tilecombine", queued);
    handler.addCommand("canceltiles", queued);
    document.addChildCommand("renderfont", [this](const std::string& sessionId,
                                                  const StringVector& tokens)
                             { renderFont(sessionId, tokens); });
    document.addChildCommand("commandvalues", [this](const std::string& sessionId,
                                                     const StringVector& tokens)
                             { commandValues(sessionId, tokens); });
}

std::string KitTiles::renderTile(const TileDesc& tile, const std::string& bytes)
{
    const int width = tile.getWidth();
    const int height = tile.getHeight();
    // Starts out white, which is what pixels with no byte under them keep.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 0xff);
    for (int py = 0; py < height; ++py)
    {
        // Maps the pixel to twips in 64 bits, multiplying before dividing so that the fraction is
        // not lost. With 3840 twips over 256 pixels, pixel row 16 lies at 240 twips, cell row 1;
        // pixel column 32 lies in cell column 2, and the index is 1 * 51 + 2 = 53.
        const std::int64_t ty =
            tile.getTilePosY() + std::int64_t(py) * tile.getTileHeight() / height;
        const std::int64_t row = ty / CellTwips;
        for (int px = 0; px < width; ++px)
        {
            const std::int64_t tx =
                tile.getTilePosX() + std::int64_t(px) * tile.getTileWidth() / width;
            const std::int64_t column = tx / CellTwips;
            const std::int64_t index = row * CellsPerRow + column;
            // Without the column test, a tile reaching past the right edge would show the bytes of
            // the next row there.
            if (column >= CellsPerRow || index >= static_cast<std::int64_t>(bytes.size()))
                continue;
            cellColour(static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]),
                       &rgb[(static_cast<std::size_t>(py) * width + px) * 3]);
        }
    }
    return KitPng::encodeRgb(width, height, rgb);
}

void KitTiles::queue(const std::string& message)
{
    try
    {
        if (message.compare(0, 11, "canceltiles") == 0)
            _queue.cancel(message);
        else
            _queue.put(message);
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Kit: cannot queue [" << ZORVProtocol::getAbbreviatedMessage(message)
                                      << "]: " << exc.what());
    }
}

void KitTiles::renderNext()
{
    if (_document.getViewCount() == 0)
    {
        LOG_DBG("Kit: no view is left; dropping " << _queue.tileCount() << " queued tiles.");
        _queue.clear();
        return;
    }
    // The slice leaves the queue before it is rendered, so one that throws is logged and not tried
    // again.
    KitRenderQueue::Slice slice;
    if (!_queue.next(slice))
        return;
    if (_behaviour.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(_behaviour.delayMs));
    try
    {
        if (slice.combined)
            answerCombined(TileCombined::create(slice.tiles));
        else
            answerTile(slice.tiles.front());
    }
    catch (const std::exception& exc)
    {
        LOG_ERR("Kit: cannot render " << slice.tiles.size() << " tiles: " << exc.what());
    }
}

std::string KitTiles::render(const TileDesc& tile) const
{
    if (!_behaviour.cheapImages)
        return renderTile(tile, _document.getBytes());
    // The same area squeezed into one pixel, which takes the colour of the cell at the tile's top
    // left corner. The answer is still built from the caller's tile, so it names the size that was
    // asked for.
    const TileDesc pixel(tile.getNormalizedViewId(), tile.getPart(), 1, 1, tile.getTilePosX(),
                         tile.getTilePosY(), tile.getTileWidth(), tile.getTileHeight(), -1, 0, -1,
                         false);
    return renderTile(pixel, _document.getBytes());
}

void KitTiles::answerTile(TileDesc tile)
{
    const std::string png = render(tile);
    // Id and image size are set on this copy before serialize() builds the header from it. The
    // first answer has id 1.
    tile.setWireId(++_lastWireId);
    tile.setImgSize(static_cast<int>(png.size()));
    if (_behaviour.badAnswers)
    {
        // A header the server must refuse: no tile is that wide.
        _sender("tile: nviewid=0 part=0 width=0 height=0 tileposx=-1 tileposy=0 "
                "tilewidth=0 tileheight=0\n"
                + png);
        return;
    }
    _sender(tile.serialize("tile:", "\n") + png);
}

void KitTiles::answerCombined(const TileCombined& combined)
{
    std::vector<TileDesc> tiles = combined.getTiles();
    std::string images;
    for (TileDesc& tile : tiles)
    {
        const std::string png = render(tile);
        tile.setWireId(++_lastWireId);
        // The images are joined in the order of the tiles, with no separator, so each tile has to
        // carry the length of its own image. In the bad mode each one claims 1000 bytes more than
        // it has.
        tile.setImgSize(static_cast<int>(png.size()) + (_behaviour.badAnswers ? BadAnswerExcess : 0));
        images += png;
    }
    _sender(combined.serialize("tilecombine:", "\n", tiles) + images);
}

void KitTiles::renderFont(const std::string& sessionId, const StringVector& tokens)
{
    std::string font;
    std::string text;
    // A request without a font gets no answer; one without characters is answered with an empty
    // "char=".
    if (tokens.size() < 3 || !ZORVProtocol::getTokenString(tokens[2], "font", font))
        return;
    if (tokens.size() >= 4)
        ZORVProtocol::getTokenString(tokens[3], "char", text);
    // A small sample whose colour comes from the font and the characters.
    const std::size_t hash = std::hash<std::string>()(font + text);
    std::vector<std::uint8_t> rgb(32 * 16 * 3);
    // Byte i belongs to channel i % 3, so the lowest three bytes of the hash become red, green and
    // blue and the whole sample has one colour. std::hash promises equal results only within one
    // run, so the colour is no fixed value to compare with.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(hash >> ((i % 3) * 8));
    _sender("client-" + sessionId + " renderfont: font=" + font + " char=" + text + '\n'
            + KitPng::encodeRgb(32, 16, rgb));
}

void KitTiles::commandValues(const std::string& sessionId, const StringVector& tokens)
{
    std::string command;
    if (tokens.size() < 3 || !ZORVProtocol::getTokenString(tokens[2], "command", command))
        return;
    std::string values;
    // Builds "Sans":[],"Serif":[],"Mono":[] with a comma before each name but the first. Another
    // command is answered too, with an empty object.
    if (command == ".uno:CharFontName")
    {
        for (const std::string& name : fontNames())
            values += (values.empty() ? "\"" : ",\"") + name + "\":[]";
    }
    _sender("client-" + sessionId + " commandvalues: {\"commandName\":\"" + jsonEscaped(command)
            + "\",\"commandValues\":{" + values + "}}");
}
