// The watermark a session shows: from the configuration, then from what the WOPI host says
// about the user, then the view id that keeps tiles of different watermarks apart.
#pragma once

#include <map>
#include <string>

#include <Poco/JSON/Object.h>

namespace Poco
{
namespace Util
{
class AbstractConfiguration;
}
} // namespace Poco

class Session;

// Stateless; the caller owns the session and the map (the broker thread).
namespace WatermarkSettings
{
/// The configured watermark: the flags always; the text, opacity and font only when a flag is on.
void applyConfiguration(Session& session, const Poco::Util::AbstractConfiguration& config);

/// The host's "watermark" object of the user extra information: flags, opacity, font, and the
/// text when given. Throws Poco::Exception for a null text or a null text element.
void applyUserWatermark(Session& session, const Poco::JSON::Object& watermark);

/// The watermark view id of a text: 0 for none, else its number in ids (new texts get the next).
int viewIdFor(std::map<std::string, int>& ids, const std::string& text);
} // namespace WatermarkSettings
