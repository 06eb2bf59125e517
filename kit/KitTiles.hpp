// The kit's tiles: requests go through a TileQueue (which merges, reorders and cancels them) and
// are answered with PNG images that draw the document's bytes, one coloured cell per byte, so an
// edit changes the tiles over the changed bytes. Also the font renderings and command values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "KitMessageHandler.hpp"
#include "MessageQueue.hpp"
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
        /// Each render waits this long first.
        unsigned delayMs = 0;
    };

    KitTiles(KitMessageHandler::Sender sender, const KitDocument& document, Behaviour behaviour);

    /// Adds "tile", "tilecombine" and "canceltiles" to the table and "renderfont" and
    /// "commandvalues" to the document's view commands.
    void install(KitMessageHandler& handler, KitDocument& document);

    /// The PNG of the tile over the bytes (pure, for tests).
    static std::string renderTile(const TileDesc& tile, const std::string& bytes);
    /// The switches SORVANE_DEVKIT_BAD_TILES and SORVANE_DEVKIT_SLOW_TILES_MS.
    static Behaviour behaviourFromEnvironment();

private:
    /// Queues the request and answers what the queue gives out.
    void queueAndRender(const std::string& message);
    void answer(const std::string& request);
    void answerTile(TileDesc tile);
    void answerCombined(const TileCombined& combined);
    void renderFont(const std::string& sessionId, const StringVector& tokens);
    void commandValues(const std::string& sessionId, const StringVector& tokens);

    KitMessageHandler::Sender _sender;
    const KitDocument& _document;
    const Behaviour _behaviour;
    TileQueue _queue;
    std::uint32_t _lastWireId;
};
