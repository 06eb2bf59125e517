// The module library's constants, the same in every source file of the library and in plug-ins
// that include this header.
#pragma once

#include <string>

#include "BuildStamp.hpp"
#include "VersionInfo.hpp"

namespace Quilix
{
constexpr const char* Version = SORVANE_VERSION;
constexpr const char* WopiAgentString = "Quilix WOPI Agent " SORVANE_VERSION;
constexpr const char* HttpAgentString = "Quilix HTTP Agent " SORVANE_VERSION;
// Packaging may place the module directories elsewhere at build time.
#ifndef SORVANE_MODULE_LIBRARY_DIR
#define SORVANE_MODULE_LIBRARY_DIR "/usr/lib64/sorvane"
#endif
#ifndef SORVANE_MODULE_CONFIG_DIR
#define SORVANE_MODULE_CONFIG_DIR "/etc/sorvane/conf.d"
#endif
#ifndef SORVANE_MODULE_ROOT_DIR
#define SORVANE_MODULE_ROOT_DIR "/usr/share/sorvane/modules"
#endif
constexpr const char* ModuleLibraryDir = SORVANE_MODULE_LIBRARY_DIR;
constexpr const char* ModuleConfigDir = SORVANE_MODULE_CONFIG_DIR;
constexpr const char* ModuleDocumentRootDir = SORVANE_MODULE_ROOT_DIR;

/// The build's short version hash, as the server itself reports it.
inline std::string buildHash()
{
    return Util::getVersionHash();
}
} // namespace Quilix
