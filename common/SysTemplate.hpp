// Upkeep of the system template's dynamic files (accounts, name resolution, time zone) and the
// random devices of the jails: for the kit side, which builds the jails; the server never calls
// these.
#pragma once

#include <string>

namespace JailUtil
{
namespace SysTemplate
{
/// The host files the template mirrors, in the order they are handled.
extern const char* const DynamicSystemFiles[8];

/// First set-up: links the template's dynamic files to the host's, else copies them; when
/// neither works, bind mounting is turned off for the process.
void setupDynamicFiles(const std::string& sysTemplate);

/// Refreshes copied dynamic files; true when the template's files are current. Linked files
/// need nothing, and nothing is looked at.
bool updateDynamicFiles(const std::string& sysTemplate);

/// Whether the dynamic files are links (no upkeep) rather than copies.
bool areDynamicFilesLinked();

/// The template's dev/random and dev/urandom as links to the jail's own tmp/dev nodes.
void setupRandomDeviceLinks(const std::string& sysTemplate);
void setupRandomDeviceLink(const std::string& sysTemplate, const std::string& name);
} // namespace SysTemplate

/// The random device nodes in root's "dev" directory (given a jail's "tmp").
void setupJailDevNodes(const std::string& root);
} // namespace JailUtil
