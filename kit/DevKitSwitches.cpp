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

/// The switch as a number; 0 when unset, not a number or above the maximum.
unsigned number(const char* name, unsigned long maximum)
{
    const std::string value = get(name);
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || number > maximum)
        return 0;
    return static_cast<unsigned>(number);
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
unsigned maxKits() { return number("SORVANE_DEVKIT_MAX_KITS", 100000); }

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
    // An hour at most: a switch typed wrong must not hang a test run for ever.
    return number("SORVANE_DEVKIT_SLOW_LOAD_MS", 3600000);
}

std::string crashOn() { return get("SORVANE_DEVKIT_CRASH_ON"); }
std::string receivedDir() { return get("SORVANE_DEVKIT_RECEIVED_DIR"); }
} // namespace DevKitSwitches

namespace DevKitSwitches
{
bool saveFail() { return isSet("SORVANE_DEVKIT_SAVE_FAIL"); }
bool saveUnmodified() { return isSet("SORVANE_DEVKIT_SAVE_UNMODIFIED"); }
bool saveBadJson() { return isSet("SORVANE_DEVKIT_SAVE_BAD_JSON"); }
unsigned saveDieAfterBytes() { return number("SORVANE_DEVKIT_SAVE_DIE_AFTER", 1UL << 30); }
unsigned errorsToAll() { return number("SORVANE_DEVKIT_ERRORTOALL", 100000); }
std::string strayLine() { return get("SORVANE_DEVKIT_STRAY_LINE"); }
} // namespace DevKitSwitches
