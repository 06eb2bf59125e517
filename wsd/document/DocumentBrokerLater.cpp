// Tiles and the clipboard: what their issues complete. Until then the broker asks the kit for
// no tiles.
#include "DocumentBroker.hpp"

#include "ChildProcess.hpp"
#include "ClientSession.hpp"
#include "Log.hpp"

void DocumentBroker::handleTileRequest(TileDesc&, const std::shared_ptr<ClientSession>&)
{
    assertCorrectThread();
    LOG_TRC("Tile request on [" << _docKey << "]: tiles are not served yet.");
}

void DocumentBroker::handleTileCombinedRequest(TileCombined&, const std::shared_ptr<ClientSession>&)
{
    assertCorrectThread();
    LOG_TRC("Tilecombine request on [" << _docKey << "]: tiles are not served yet.");
}

void DocumentBroker::sendRequestedTiles(const std::shared_ptr<ClientSession>&)
{
    assertCorrectThread();
}

void DocumentBroker::cancelTileRequests(const std::shared_ptr<ClientSession>& session)
{
    assertCorrectThread();
    std::lock_guard<std::mutex> lock(_mutex);
    session->clearTilesOnFly();
    session->getRequestedTiles().clear();
    session->resetWireIdMap();
}

void DocumentBroker::handleTileResponse(const std::vector<char>&)
{
    assertCorrectThread();
    LOG_TRC("Tile response on [" << _docKey << "] dropped: tiles are not served yet.");
}

void DocumentBroker::handleTileCombinedResponse(const std::vector<char>&)
{
    assertCorrectThread();
    LOG_TRC("Tilecombine response on [" << _docKey << "] dropped: tiles are not served yet.");
}

void DocumentBroker::handleClipboardRequest(ClipboardRequest, const std::shared_ptr<StreamSocket>&,
                                            const std::string&, const std::string&,
                                            const std::shared_ptr<std::string>&)
{
    assertCorrectThread();
    LOG_WRN("Clipboard request on [" << _docKey << "]: not served yet.");
}

bool DocumentBroker::lookupSendClipboardTag(const std::shared_ptr<StreamSocket>&,
                                            const std::string&, bool)
{
    return false;
}
