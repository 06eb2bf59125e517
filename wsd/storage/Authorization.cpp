#include "Authorization.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include <Poco/Net/HTTPRequest.h>

#include "Exceptions.hpp"
#include "HexUtil.hpp"
#include "Log.hpp"
#include "StringVector.hpp"

namespace
{
constexpr const char* TokenName = "access_token";
constexpr const char* HeaderName = "access_header";

// Fixed texts: the refused value is a credential and stays out of every message.
constexpr const char* BadEncoding = "Invalid percent-encoding of the storage credentials.";
constexpr const char* BadToken = "Invalid characters in the access token.";

/// Percent-decodes once; '+' stays '+'. False at a '%' not followed by two hexadecimal digits.
bool decodeOnce(const std::string& text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = Util::hexDigitValue(text[i + 1]);
        const int low = Util::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool hasControl(const std::string& text, bool tabAllowed)
{
    return std::any_of(text.begin(), text.end(),
                       [tabAllowed](char c) {
                           return isControl(static_cast<unsigned char>(c)) &&
                                  !(tabAllowed && c == '\t');
                       });
}

/// A header field name: one or more token characters.
bool isTokenName(const std::string& name)
{
    static constexpr char extra[] = "!#$%&'*+-.^_`|~";
    return !name.empty() &&
           std::all_of(name.begin(), name.end(),
                       [](char c)
                       {
                           return std::isalnum(static_cast<unsigned char>(c)) ||
                                  (c != '\0' && std::strchr(extra, c) != nullptr);
                       });
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c)
                   { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string trimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

/// The raw query split at '&' into (name, value) at the first '='; nothing decoded.
std::vector<std::pair<std::string, std::string>> rawPairs(const std::string& query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t begin = 0;
    while (begin <= query.size())
    {
        std::size_t end = query.find('&', begin);
        if (end == std::string::npos)
            end = query.size();
        const std::string piece = query.substr(begin, end - begin);
        if (!piece.empty())
        {
            const std::size_t equals = piece.find('=');
            if (equals == std::string::npos)
                pairs.emplace_back(piece, std::string());
            else
                pairs.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
        }
        begin = end + 1;
    }
    return pairs;
}

Authorization checked(Authorization::Type type, const std::string& data)
{
    if (type == Authorization::Type::TOKEN && hasControl(data, false))
        throw BadRequestException(BadToken);
    return Authorization(type, data);
}
} // namespace

Authorization Authorization::create(const Poco::URI& uri)
{
    Poco::URI::QueryParameters decoded;
    for (const auto& pair : rawPairs(uri.getRawQuery()))
    {
        std::string name;
        if (!decodeOnce(pair.first, name) || (name != TokenName && name != HeaderName))
            continue;
        std::string value;
        if (!decodeOnce(pair.second, value))
            throw BadRequestException(BadEncoding);
        decoded.emplace_back(name, value);
        if (name == TokenName)
            break;
    }
    return create(decoded);
}

Authorization Authorization::create(const Poco::URI::QueryParameters& queryParams)
{
    std::string headers;
    for (const auto& pair : queryParams)
    {
        if (pair.first == TokenName)
            return checked(Type::TOKEN, pair.second);
        if (pair.first == HeaderName)
            headers += pair.second;
    }
    if (!headers.empty())
        return checked(Type::HEADER, headers);
    return Authorization(Type::NONE, std::string());
}

void Authorization::authorizeURI(Poco::URI& uri) const
{
    if (_type != Type::TOKEN)
        return;

    std::string encoded;
    // The reserved characters of a query parameter, as the URI's own query writer has them.
    Poco::URI::encode(_data, "?#/:;+@&=", encoded);
    const std::string parameter = std::string(TokenName) + '=' + encoded;

    // Only the token's own parameter is rewritten: the others keep their exact encoding.
    const std::string& query = uri.getRawQuery();
    std::size_t begin = 0;
    while (begin < query.size())
    {
        std::size_t end = query.find('&', begin);
        if (end == std::string::npos)
            end = query.size();
        const std::size_t equals = query.find('=', begin);
        const std::size_t nameEnd = std::min(end, equals);
        std::string name;
        if (decodeOnce(query.substr(begin, nameEnd - begin), name) && name == TokenName)
        {
            uri.setRawQuery(query.substr(0, begin) + parameter + query.substr(end));
            return;
        }
        begin = end + 1;
    }

    if (query.empty())
        uri.setRawQuery(parameter);
    else if (query.back() == '&')
        uri.setRawQuery(query + parameter);
    else
        uri.setRawQuery(query + '&' + parameter);
}

bool Authorization::isAllowedHeaderName(const std::string& name)
{
    if (!isTokenName(name))
        return false;
    static const char* const framing[] = { "host",    "content-length", "transfer-encoding",
                                           "connection", "keep-alive",  "upgrade",
                                           "te",      "trailer",        "expect" };
    const std::string lower = lowered(name);
    for (const char* forbidden : framing)
    {
        if (lower == forbidden)
            return false;
    }
    return !startsWith(lower, "proxy-") && !startsWith(lower, "x-wopi-") &&
           !startsWith(lower, "x-zorv-");
}

void Authorization::authorizeRequest(Poco::Net::HTTPRequest& request) const
{
    switch (_type)
    {
        case Type::TOKEN:
            request.set("Authorization", "Bearer " + _data);
            break;
        case Type::HEADER:
        {
            const StringVector lines = Util::tokenizeAnyOf(_data, "\n\r");
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                const std::string line = lines[i];
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                const std::string name = trimBlanks(line.substr(0, colon));
                const std::string value = trimBlanks(line.substr(colon + 1));
                if (name.empty() || value.empty())
                    continue;
                if (!isTokenName(name))
                {
                    LOG_WRN("Skipping an access_header line whose header name is invalid.");
                    continue;
                }
                if (!isAllowedHeaderName(name))
                {
                    LOG_WRN("Skipping an access_header line: it may not set the header ["
                            << name << "].");
                    continue;
                }
                if (hasControl(value, true))
                {
                    LOG_WRN("Skipping an access_header line: the value of ["
                            << name << "] holds control characters.");
                    continue;
                }
                request.set(name, value);
            }
            break;
        }
        case Type::NONE:
            throw BadRequestException("Invalid HTTP request type");
    }
}
