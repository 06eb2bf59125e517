// The kit's tiles: requests wait in a KitRenderQueue (which replaces duplicates and drops
// cancelled versions) and are rendered one slice at a time between looks at the socket, as PNG
// images that draw the document's bytes, one coloured cell per byte, so an edit changes the
// tiles over the changed bytes. Also the font renderings and command values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KitMessageHandler.hpp"
#include "KitRenderQueue.hpp"
#include "TileDesc.hpp"

class KitDocument;

// Thread: the kit's single thread.
class KitTiles
{
public:
    /// A byte's cell on the page, in twips; the page is this many cells wide.
    static constexpr int CellTwips = 240;
    static constexpr int CellsPerRow = 51;
    /// The font names the kit knows, in ".uno:CharFontName" answers.
    static const std::vector<std::string>& fontNames();

    /// What the switches make of the tile answers (see kit/README.md).
    struct Behaviour
    {
        /// Every tile answer is malformed.
        bool badAnswers = false;
        /// Each slice waits this long first.
        unsigned delayMs = 0;
        /// Each image is one pixel, whatever the size asked (the descriptor keeps it).
        bool cheapImages = false;
    };

    KitTiles(KitMessageHandler::Sender sender, const KitDocument& document, Behaviour behaviour);

    /// Adds "tile", "tilecombine" and "canceltiles" to the table (they only queue or drop) and
    /// "renderfont" and "commandvalues" to the document's view commands.
    void install(KitMessageHandler& handler, KitDocument& document);

    /// Renderings are queued.
    bool hasWork() const { return !_queue.empty(); }
    /// Renders and answers the next slice; with no view left the queue is dropped instead.
    void renderNext();

    /// The PNG of the tile over the bytes (pure, for tests).
    static std::string renderTile(const TileDesc& tile, const std::string& bytes);
    /// The switches SORVANE_DEVKIT_BAD_TILES, SORVANE_DEVKIT_SLOW_TILES_MS and
    /// SORVANE_DEVKIT_CHEAP_TILES.
    static Behaviour behaviourFromEnvironment();

private:
    /// Queues the request, or drops the cancelled versions.
    void queue(const std::string& message);
    std::string render(const TileDesc& tile) const;
    void answerTile(TileDesc tile);
    void answerCombined(const TileCombined& combined);
    void renderFont(const std::string& sessionId, const StringVector& tokens);
    void commandValues(const std::string& sessionId, const StringVector& tokens);

    KitMessageHandler::Sender _sender;
    const KitDocument& _document;
    const Behaviour _behaviour;
    KitRenderQueue _queue;
    std::uint32_t _lastWireId;
};
