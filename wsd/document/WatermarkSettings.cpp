/*
 * Fills a session's watermark from two sources and numbers watermark texts. The host's values
 * overwrite the flags, opacity and font set from the configuration, and a member the host leaves
 * out takes the built-in default, not the configured value. Only the text survives when the host
 * gives none. Unusable host members fall back quietly, except a null text, which throws.
 */
#include "WatermarkSettings.hpp"

#include <cstdlib>

#include <Poco/JSON/Array.h>
#include <Poco/Util/AbstractConfiguration.h>

#include "ConfigLayers.hpp"
#include "Session.hpp"

namespace
{
constexpr double HostDefaultOpacity = 0.2;
constexpr int DefaultAngle = 45;

double configDouble(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    const std::string text = ConfigLayers::getValue<std::string>(config, key, "0");
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text that does not start with a number gives 0, while "0.3x" gives 0.3.
    return (end == text.c_str()) ? 0.0 : value;
}

// A missing or null member is empty and one of the wrong type throws on conversion; both end in
// the default.
template <typename T> T memberOr(const Poco::JSON::Object& object, const std::string& key, T def)
{
    try
    {
        const Poco::Dynamic::Var value = object.get(key);
        if (value.isEmpty())
            return def;
        return value.convert<T>();
    }
    catch (const Poco::Exception&)
    {
        return def;
    }
}

std::string textOf(const Poco::Dynamic::Var& value)
{
    if (value.isEmpty())
        throw Poco::InvalidArgumentException("null watermark text");
    return value.convert<std::string>();
}
} // namespace

namespace WatermarkSettings
{
void applyConfiguration(Session& session, const Poco::Util::AbstractConfiguration& config)
{
    using ConfigLayers::getValue;
    session.setWatermarkWhenEditing(getValue<bool>(config, "watermark.editing", false));
    session.setWatermarkWhenPrinting(getValue<bool>(config, "watermark.printing", false));
    // With both flags off, the session's text, opacity and font stay as they were.
    if (!session.hasWatermarkWhenEditing() && !session.hasWatermarkWhenPrinting())
        return;

    session.setWatermarkText(getValue<std::string>(config, "watermark.text", ""));
    session.setWatermarkOpacity(configDouble(config, "watermark.opacity"));
    Poco::JSON::Object font;
    font.set("familyname", getValue<std::string>(config, "watermark.font", "Carlito"));
    font.set("angle", getValue<int>(config, "watermark.angle", DefaultAngle));
    font.set("color", getValue<std::string>(config, "watermark.color", "#000000"));
    font.set("bold", getValue<bool>(config, "watermark.bold", false));
    font.set("italic", getValue<bool>(config, "watermark.italic", false));
    font.set("relief", getValue<std::string>(config, "watermark.relief", ""));
    font.set("outline", getValue<bool>(config, "watermark.outline", false));
    font.set("shadow", getValue<bool>(config, "watermark.shadow", false));
    session.setWatermarkFont(font);
}

void applyUserWatermark(Session& session, const Poco::JSON::Object& watermark)
{
    session.setWatermarkWhenEditing(memberOr<bool>(watermark, "editing", false));
    session.setWatermarkWhenPrinting(memberOr<bool>(watermark, "printing", false));

    double opacity = memberOr<double>(watermark, "opacity", HostDefaultOpacity);
    // Written as a negation so that NaN is caught too. The bounds are excluded: 0 and 1 both
    // become 0.2.
    if (!(opacity > 0 && opacity < 1))
        opacity = HostDefaultOpacity;
    session.setWatermarkOpacity(opacity);

    int angle = memberOr<int>(watermark, "angle", DefaultAngle);
    // 0 and 360 are accepted; -45 becomes 45.
    if (angle < 0 || angle > 360)
        angle = DefaultAngle;
    Poco::JSON::Object font;
    font.set("familyname", memberOr<std::string>(watermark, "familyname", "Carlito"));
    font.set("angle", angle);
    font.set("color", memberOr<std::string>(watermark, "color", "#000000"));
    font.set("bold", memberOr<bool>(watermark, "bold", false));
    font.set("italic", memberOr<bool>(watermark, "italic", false));
    font.set("relief", memberOr<std::string>(watermark, "relief", ""));
    font.set("outline", memberOr<bool>(watermark, "outline", false));
    font.set("shadow", memberOr<bool>(watermark, "shadow", false));
    session.setWatermarkFont(font);

    // The text comes last, so if it throws, flags, opacity and font have already been changed.
    if (!watermark.has("text"))
        return;
    // getArray gives a null pointer for a value that is not an array, which is then read as a
    // single text.
    const Poco::JSON::Array::Ptr lines = watermark.getArray("text");
    if (!lines)
    {
        session.setWatermarkText(textOf(watermark.get("text")));
        return;
    }
    std::string text;
    // ["Draft", "Copy"] becomes two lines joined by one newline; an empty array sets an empty
    // text.
    for (std::size_t i = 0; i < lines->size(); ++i)
    {
        if (i > 0)
            text += '\n';
        text += textOf(lines->get(static_cast<unsigned>(i)));
    }
    session.setWatermarkText(text);
}

int viewIdFor(std::map<std::string, int>& ids, const std::string& text)
{
    if (text.empty())
        return 0;
    const auto found = ids.find(text);
    if (found != ids.end())
        return found->second;
    // Numbers stay unique only while entries are never removed: with texts 1 and 2 stored,
    // dropping the first would hand out 2 again.
    const int id = static_cast<int>(ids.size()) + 1;
    ids.emplace(text, id);
    return id;
}
} // namespace WatermarkSettings
