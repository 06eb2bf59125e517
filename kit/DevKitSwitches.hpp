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
/// SORVANE_DEVKIT_MAX_KITS: the forkit forks at most this many kits in its life; 0 (no bound)
/// when unset or not a number.
unsigned maxKits();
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
/// SORVANE_DEVKIT_NO_LOAD_ANSWER: a kit never answers a view's "load".
bool noLoadAnswer();
/// SORVANE_DEVKIT_LOAD_FAILURE: a kit answers every "load" with a load error.
bool loadFailure();
/// SORVANE_DEVKIT_SLOW_LOAD_MS: a kit waits this many milliseconds before it answers "load";
/// 0 when unset or not a number.
unsigned slowLoadMs();
/// SORVANE_DEVKIT_CRASH_ON: a kit dies by SIGSEGV when it receives this command (the word
/// after any "child-<sid>" prefix, e.g. "load" or "disconnect", "save" for "uno .uno:Save",
/// or "session").
std::string crashOn();
/// SORVANE_DEVKIT_SAVE_FAIL: ".uno:Save" answers success false.
bool saveFail();
/// SORVANE_DEVKIT_SAVE_UNMODIFIED: ".uno:Save" answers success false with result "unmodified".
bool saveUnmodified();
/// SORVANE_DEVKIT_SAVE_BAD_JSON: the answer to ".uno:Save" is not valid JSON.
bool saveBadJson();
/// SORVANE_DEVKIT_SAVE_DIE_AFTER: a save writes this many bytes of the document, then the kit
/// dies by SIGKILL; 0 (no death) when unset, not a number or above 1 GiB.
unsigned saveDieAfterBytes();
/// SORVANE_DEVKIT_ERRORTOALL: after each load the kit sends this many lines
/// "errortoall: cmd=internal kind=diskfull"; 0 when unset or not a number (at most 100000).
unsigned errorsToAll();
/// SORVANE_DEVKIT_STRAY_LINE: after each load the kit sends this text as it is, with no
/// "client-" prefix.
std::string strayLine();
/// SORVANE_DEVKIT_RECEIVED_DIR: a kit appends each line it receives to "<dir>/kit-<pid>.log",
/// the forkit each frame to "<dir>/forkit-<pid>.log".
std::string receivedDir();
} // namespace DevKitSwitches
