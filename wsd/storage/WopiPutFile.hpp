// The WOPI upload calls as values: the header set of a PutFile and the result of each status.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "TimeUtil.hpp"
#include <vector>

#include "Storage.hpp"

namespace Wopi
{
using Headers = std::vector<std::pair<std::string, std::string>>;

/// What a plain save tells the host beside the document.
// Thread: any; a value.
struct PutFileState
{
    bool supportsLocks = false;
    std::string lockToken;
    bool isUserModified = false;
    bool isAutosave = false;
    bool isExitSave = false;
    std::string extendedData;
    /// Sent as the time stamp the host checks against its own copy, unless forceSave.
    Util::StorageTime modifiedTime;
    bool forceSave = false;
};

/// The headers of a plain save, in the order sent: the override, the lock (when supported),
/// the three save kinds, the extended data (when any), the time stamp (unless forced).
// Thread: any; pure.
Headers putFileHeaders(const PutFileState& state);

/// The upload result of an HTTP status; 409 gives CONFLICT (the body decides about
/// DOCUMENTCONFLICT), a status outside the table SAVEFAILED.
StorageBase::SaveResult::Result resultForStatus(int status);

/// True when a 409 body is the JSON of a document conflict ("ZORVStatusCode" 1010).
bool isDocumentConflict(const std::string& body, const std::string& operation);
} // namespace Wopi
