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
constexpr const char* ModuleLibraryDir = "/usr/lib64/sorvane";
constexpr const char* ModuleConfigDir = "/etc/sorvane/conf.d";
constexpr const char* ModuleDocumentRootDir = "/usr/share/sorvane/modules";

/// The build's short version hash, as the server itself reports it.
inline std::string buildHash()
{
    std::string version, hash;
    Util::getVersionInfo(version, hash);
    return hash;
}
} // namespace Quilix
