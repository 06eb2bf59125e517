// The document room's answers to what lower rooms ask of the open documents: alerts for every
// user, and the prisoner poll's upkeep of dead brokers.
#pragma once

/// Start-up, before any poll thread runs; tests that need the hooks call it too.
void installDocumentHooks();
