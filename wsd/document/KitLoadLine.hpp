// The "load" line a session sends its document's kit, and the watermark its client is told of.
#pragma once

#include <string>

class Session;

namespace KitLoadLine
{
/// The session shows a watermark: a text and an opacity above 0.
bool hasWatermark(const Session& session);

/// "load url=" + the public document URI, then the user's identity, the view's permission, the
/// part, password, language, watermark, address, time zone, options and template items. The
/// broker adds the jail items when it forwards it. part is -1 when the options named none.
/// Every text value is URI-encoded, so that what a client or host gave stays one item.
std::string build(const std::string& publicUri, const Session& session, int part,
                  const std::string& templateSource);

/// "watermark: " and the compact JSON of the watermark font with editing, printing, the
/// converted text and the opacity set on it.
std::string watermarkMessage(const Session& session);
} // namespace KitLoadLine
