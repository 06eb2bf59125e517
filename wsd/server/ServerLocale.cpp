#include "ServerLocale.hpp"

#include <clocale>
#include <cstdlib>

#include "Log.hpp"

namespace ServerLocale
{
std::string utf8Name(const std::string& lang)
{
    return lang.substr(0, lang.find('.')) + ".UTF-8";
}

void apply()
{
    const char* lang = std::getenv("LANG");
    const std::string wanted = utf8Name(lang ? lang : "");

    const char* set = std::setlocale(LC_ALL, wanted.c_str());
    if (!set)
    {
        LOG_WRN("Could not set locale to " << wanted << ". Try using en_US.UTF-8.");
        set = std::setlocale(LC_ALL, "en_US.UTF-8");
        if (!set)
        {
            LOG_WRN("Could not set locale to en_US.UTF-8. Without UTF-8 support documents with "
                    "non-ASCII file names cannot be opened.");
            return;
        }
    }

    const std::string name = set;
    LOG_INF("Locale is set to " << name);
    ::setenv("LC_ALL", name.c_str(), 1);
}
} // namespace ServerLocale
