#include "KitLoadLine.hpp"

#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include "FileUtil.hpp"
#include "Session.hpp"

namespace
{
std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "", out);
    return out;
}

std::string compactJson(const Poco::JSON::Object& object)
{
    std::ostringstream os;
    object.stringify(os, 0);
    return os.str();
}
} // namespace

namespace KitLoadLine
{
bool hasWatermark(const Session& session)
{
    return !session.getWatermarkText().empty() && session.getWatermarkOpacity() > 0;
}

std::string build(const std::string& publicUri, const Session& session, int part,
                  const std::string& templateSource)
{
    std::ostringstream line;
    line << "load url=" << publicUri;

    const std::string& userId = session.getUserId();
    const std::string& userName = session.getUserName();
    if (!userId.empty() && !userName.empty())
    {
        line << " authorid=" << encoded(userId)
             << " xauthorid=" << encoded(FileUtil::anonymizeUsername(userId))
             << " author=" << encoded(userName)
             << " xauthor=" << encoded(FileUtil::anonymizeUsername(userName));
    }
    if (!session.getUserExtraInfo().empty())
        line << " authorextrainfo=" << encoded(session.getUserExtraInfo());

    line << " readonly=" << (session.isReadOnly() ? 1 : 0);
    if (part >= 0)
        line << " part=" << part;
    if (session.getHaveDocPassword())
        line << " password=" << encoded(session.getDocPassword());
    if (!session.getLang().empty())
        line << " lang=" << encoded(session.getLang());
    if (!session.getDeviceFormFactor().empty())
        line << " deviceFormFactor=" << encoded(session.getDeviceFormFactor());

    if (hasWatermark(session))
    {
        line << " watermarkWhenEditing=" << (session.hasWatermarkWhenEditing() ? 1 : 0)
             << " watermarkWhenPrinting=" << (session.hasWatermarkWhenPrinting() ? 1 : 0)
             << " watermarkText=" << encoded(session.getWatermarkText());
        std::ostringstream opacity;
        opacity << session.getWatermarkOpacity();
        line << " watermarkOpacity=" << opacity.str()
             << " watermarkFont=" << encoded(compactJson(session.getWatermarkFont()));
    }

    if (!session.getClientAddr().empty())
        line << " clientAddr=" << encoded(session.getClientAddr());
    if (!session.getTimezone().empty())
        line << " timezone=" << encoded(session.getTimezone());
    line << " timezoneOffset=" << session.getTimezoneOffset();
    // The options are compact JSON whose blanks are escaped: one item as they are.
    if (!session.getDocOptions().empty())
        line << " options=" << session.getDocOptions();
    if (!templateSource.empty())
        line << " template=" << encoded(templateSource);
    return line.str();
}

std::string watermarkMessage(const Session& session)
{
    Poco::JSON::Object object(session.getWatermarkFont());
    object.set("editing", session.hasWatermarkWhenEditing());
    object.set("printing", session.hasWatermarkWhenPrinting());
    object.set("text", session.getConvertedWatermarkText());
    object.set("opacity", session.getWatermarkOpacity());
    return "watermark: " + compactJson(object);
}
} // namespace KitLoadLine
