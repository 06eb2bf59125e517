#include "WopiRequest.hpp"

#include <cstdlib>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Util/Application.h>

namespace Wopi
{
bool isSameOrigin(const Poco::URI& a, const Poco::URI& b)
{
    return Poco::icompare(a.getScheme(), b.getScheme()) == 0
           && Poco::icompare(a.getHost(), b.getHost()) == 0 && a.getPort() == b.getPort();
}

int statusOf(const Poco::Net::HTTPResponse& response)
{
    std::ostringstream head;
    response.write(head);
    const std::string line = head.str();
    const std::size_t space = line.find(' ');
    return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
}

std::string errorText(const std::exception& exc)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&exc);
    if (!poco)
        return exc.what();
    std::string text = poco->displayText();
    if (poco->nested())
        text += " (" + poco->nested()->displayText() + ')';
    return text;
}

std::string accessToken(const Poco::URI& uri)
{
    // The raw query: a decoding error of the URI's own reader would quote the token.
    const std::string& query = uri.getRawQuery();
    const std::string name = "access_token=";
    std::size_t begin = 0;
    while (begin < query.size())
    {
        std::size_t end = query.find('&', begin);
        if (end == std::string::npos)
            end = query.size();
        if (query.compare(begin, name.size(), name) == 0)
        {
            std::string token;
            try
            {
                Poco::URI::decode(query.substr(begin + name.size(), end - begin - name.size()),
                                  token);
            }
            catch (const Poco::Exception&)
            {
                token.clear();
            }
            return token;
        }
        begin = end + 1;
    }
    return std::string();
}

const Poco::Util::LayeredConfiguration* serverConfig()
{
    try
    {
        return &Poco::Util::Application::instance().config();
    }
    catch (const Poco::NullPointerException&)
    {
        return nullptr;
    }
}
} // namespace Wopi
