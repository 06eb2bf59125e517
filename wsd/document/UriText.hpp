// A document URI as log lines show it: without its query, where access tokens travel.
#pragma once

#include <exception>
#include <string>

#include <Poco/URI.h>

namespace UriText
{
inline std::string withoutQuery(const Poco::URI& uri)
{
    Poco::URI copy(uri);
    copy.setQuery(std::string());
    return copy.toString();
}

/// A text that does not parse is cut at its first '?'.
inline std::string withoutQuery(const std::string& uri)
{
    try
    {
        return withoutQuery(Poco::URI(uri));
    }
    catch (const std::exception&)
    {
        return uri.substr(0, uri.find('?'));
    }
}
} // namespace UriText
