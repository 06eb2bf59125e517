#include "WopiLog.hpp"

#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Stringifier.h>

#include "Anonymizer.hpp"
#include "FileUtil.hpp"
#include "JsonUtil.hpp"
#include "OutsideText.hpp"
#include "SecretMask.hpp"

namespace
{
const std::string Hidden = "<hidden>";

bool contains(const std::string& lowerName, const char* word)
{
    return lowerName.find(word) != std::string::npos;
}

/// FileUrl and TemplateSource, and any other member that names a URL.
bool isUrlKey(const std::string& lowerName)
{
    return lowerName == "templatesource" || contains(lowerName, "url");
}

Poco::Dynamic::Var sanitize(const Poco::Dynamic::Var& value, const std::string& lowerName);

Poco::JSON::Object::Ptr sanitizeObject(const Poco::JSON::Object::Ptr& object)
{
    Poco::JSON::Object::Ptr copy = new Poco::JSON::Object();
    for (const std::string& name : object->getNames())
        copy->set(name, sanitize(object->get(name), JsonUtil::toLower(name)));
    return copy;
}

Poco::Dynamic::Var sanitize(const Poco::Dynamic::Var& value, const std::string& lowerName)
{
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return sanitizeObject(value.extract<Poco::JSON::Object::Ptr>());

    if (value.type() == typeid(Poco::JSON::Array::Ptr))
    {
        Poco::JSON::Array::Ptr copy = new Poco::JSON::Array();
        const Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
        for (std::size_t i = 0; i < array->size(); ++i)
            copy->add(sanitize(array->get(i), lowerName));
        return copy;
    }

    if (contains(lowerName, "token") || contains(lowerName, "password"))
        return Hidden;

    if (!value.isString())
        return value;

    const std::string text = value.extract<std::string>();
    if (isUrlKey(lowerName))
        return Wopi::urlForLog(text);
    return Util::hideSecretQueryValues(text);
}
} // namespace

namespace Wopi
{
std::string urlForLog(const std::string& url)
{
    std::string text = url.substr(0, url.find_first_of("?#"));

    // "scheme://user:secret@host/..." keeps the scheme and host only.
    const std::size_t authority = text.find("://");
    if (authority != std::string::npos)
    {
        const std::size_t begin = authority + 3;
        const std::size_t end = text.find('/', begin);
        const std::size_t at = text.rfind('@', end == std::string::npos ? text.size() - 1 : end);
        if (at != std::string::npos && at >= begin && (end == std::string::npos || at < end))
            text.erase(begin, at + 1 - begin);
    }
    return FileUtil::anonymizeUrl(text);
}

std::string uriForLog(const Poco::URI& uri, const std::string& pathSuffix)
{
    // Raw pieces of the query: a decoding error of the URI's own reader would quote it.
    std::string query;
    const std::string& raw = uri.getRawQuery();
    std::size_t begin = 0;
    while (begin < raw.size())
    {
        std::size_t end = raw.find('&', begin);
        if (end == std::string::npos)
            end = raw.size();
        const std::string piece = raw.substr(begin, end - begin);
        if (!piece.empty() && JsonUtil::toLower(piece.substr(0, piece.find('='))) != "access_token")
            query += (query.empty() ? "" : "&") + piece;
        begin = end + 1;
    }

    Poco::URI base(uri);
    base.setUserInfo(std::string());
    base.setRawQuery(std::string());
    base.setFragment(std::string());
    std::string text = FileUtil::anonymizeUrl(base.toString()) + pathSuffix;
    if (!query.empty())
        text += '?' + Util::hideSecretQueryValues(query);
    return text;
}

bool isHiddenHeader(const std::string& name, const std::set<std::string>& extraSecrets)
{
    const std::string lower = JsonUtil::toLower(name);
    if (Util::isSecretHeaderName(name) || lower == "set-cookie" || lower == "x-wopi-proof"
        || lower == "x-wopi-proofold")
        return true;
    for (const std::string& secret : extraSecrets)
        if (JsonUtil::toLower(secret) == lower)
            return true;
    return false;
}

std::string headersForLog(const Poco::Net::MessageHeader& headers,
                          const std::set<std::string>& extraSecrets)
{
    std::ostringstream oss;
    for (const auto& header : headers)
    {
        oss << '\t' << header.first << ": ";
        if (!isHiddenHeader(header.first, extraSecrets))
            oss << answerForLog(header.second);
        oss << " / ";
    }
    return oss.str();
}

std::string answerForLog(const std::string& answer)
{
    return Util::outsideTextForLog(answer);
}

std::string jsonForLog(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream oss;
    Poco::JSON::Stringifier::condense(sanitizeObject(object), oss);
    return answerForLog(oss.str());
}
} // namespace Wopi
