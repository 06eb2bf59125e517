// What a clipboard request names in its query, its kind, and the reason it is refused when no
// broker here serves it. Pure values.
#pragma once

#include <string>

#include "DocumentBroker.hpp"

// Thread: any; a value.
struct ClipboardQuery
{
    std::string wopiSrc;
    std::string serverId;
    std::string viewId;
    /// The view's clipboard key: a secret, never logged.
    std::string tag;
    std::string mimeType;

    /// The decoded parameters of a request URI; keys are exact, a later one replaces an
    /// earlier one, missing ones stay empty. Throws on a URI that cannot be read.
    static ClipboardQuery fromUri(const std::string& uri);

    /// Anything but GET sets; a GET for "text/html" wants only that flavour.
    DocumentBroker::ClipboardRequest kind(const std::string& method) const;

    /// The body of the 400 for a request no broker here took: another server's id, or none
    /// of this server's documents and no saved clipboard for the tag.
    std::string refusalReason(const std::string& ownServerId) const;
};
