// The layers of the server configuration and the default-aware lookups on it.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/XMLConfiguration.h>

namespace ConfigLayers
{
/// Layers are searched from the lowest priority number up.
constexpr int OverridePriority = -100;
constexpr int FilePriority = 0;
constexpr int DefaultsPriority = 100;

using PluginConfigSet = std::set<Poco::AutoPtr<Poco::Util::XMLConfiguration>>;

/// Adds the built-in defaults as the lowest, writable layer.
void addDefaults(Poco::Util::LayeredConfiguration& config);

/// Loads one configuration file as the file layer; its type comes from its extension.
/// Throws the configuration library's exception when it cannot be read or parsed.
void addConfigFile(Poco::Util::LayeredConfiguration& config, const std::string& path);

/// Adds the command-line overrides as the highest, writable layer.
void addOverrides(Poco::Util::LayeredConfiguration& config,
                  const std::map<std::string, std::string>& overrides);

/// True for names longer than ".xml" that end in ".xml" in any case.
bool isXmlFileName(const std::string& name);

/// Loads every XML file of dir into configs; a missing dir, or one that is not a directory,
/// adds nothing.
void loadPluginConfigurations(const std::string& dir, PluginConfigSet& configs);

/// The key, else the key with "[@default]", else def; conversion failures fall through.
/// Defined for std::string, bool, int, unsigned int, std::uint64_t and double.
template <typename T>
T getValue(const Poco::Util::AbstractConfiguration& config, const std::string& key, const T& def);

inline std::string getValue(const Poco::Util::AbstractConfiguration& config,
                            const std::string& key, const char* def)
{
    return getValue<std::string>(config, key, def);
}

/// The path text of a key that must exist: its "[@default]" when empty, and relative to
/// programDir() when the path is relative and "[@relative]" reads true.
std::string getPath(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                    const std::function<std::string()>& programDir);
} // namespace ConfigLayers
