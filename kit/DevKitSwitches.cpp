#include "DevKitSwitches.hpp"

#include <cstdlib>
#include <cerrno>

namespace
{
std::string get(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isSet(const char* name)
{
    const std::string value = get(name);
    return !value.empty() && value != "0";
}
} // namespace

namespace DevKitSwitches
{
bool noInitialKit() { return isSet("SORVANE_DEVKIT_NO_INITIAL_KIT"); }
bool crashKit() { return isSet("SORVANE_DEVKIT_KIT_SEGV"); }
bool lingerKit() { return isSet("SORVANE_DEVKIT_KIT_LINGER"); }
bool badLine() { return isSet("SORVANE_DEVKIT_BAD_LINE"); }
bool secondConnection() { return isSet("SORVANE_DEVKIT_SECOND_CONNECTION"); }
std::string jailId() { return get("SORVANE_DEVKIT_JAILID"); }

std::string kitPath()
{
    const std::string path = get("SORVANE_DEVKIT_PATH");
    return path.empty() ? "/zorvws/newchild" : path;
}

std::string version() { return get("SORVANE_DEVKIT_VERSION"); }

std::string logLevel()
{
    const std::string level = get("SORVANE_DEVKIT_LOGLEVEL");
    return level.empty() ? "warning" : level;
}
} // namespace DevKitSwitches

namespace DevKitSwitches
{
bool noLoadAnswer() { return isSet("SORVANE_DEVKIT_NO_LOAD_ANSWER"); }
bool loadFailure() { return isSet("SORVANE_DEVKIT_LOAD_FAILURE"); }

unsigned slowLoadMs()
{
    const std::string value = get("SORVANE_DEVKIT_SLOW_LOAD_MS");
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
    // An hour at most: a switch typed wrong must not hang a test run for ever.
    if (value.empty() || *end != '\0' || errno != 0 || ms > 3600000)
        return 0;
    return static_cast<unsigned>(ms);
}

std::string crashOn() { return get("SORVANE_DEVKIT_CRASH_ON"); }
std::string receivedDir() { return get("SORVANE_DEVKIT_RECEIVED_DIR"); }
} // namespace DevKitSwitches
