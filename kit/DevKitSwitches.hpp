// Environment switches that make the development forkit and kits misbehave on purpose, so that
// the server's failure paths can be tested.
#pragma once

#include <string>

namespace DevKitSwitches
{
/// SORVANE_DEVKIT_NO_INITIAL_KIT: the forkit forks no kit until asked.
bool noInitialKit();
/// SORVANE_DEVKIT_KIT_SEGV: every kit dies by SIGSEGV right after its upgrade.
bool crashKit();
/// SORVANE_DEVKIT_KIT_LINGER: every kit ignores SIGTERM, outlives its connection and keeps
/// writing into its jail until it is killed.
bool lingerKit();
/// SORVANE_DEVKIT_BAD_LINE: the forkit sends a malformed "segfaultcount" line.
bool badLine();
/// SORVANE_DEVKIT_SECOND_CONNECTION: the forkit connects a second time on its own path.
bool secondConnection();
/// SORVANE_DEVKIT_JAILID: the jail id the kits report, instead of a fresh one.
std::string jailId();
/// SORVANE_DEVKIT_PATH: the kits' upgrade path, instead of "/zorvws/newchild".
std::string kitPath();
/// SORVANE_DEVKIT_VERSION: the version text the kits report, instead of the JSON one.
std::string version();
/// SORVANE_DEVKIT_LOGLEVEL: the log level (default "warning").
std::string logLevel();
} // namespace DevKitSwitches
