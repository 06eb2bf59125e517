#include "ConfigLayers.hpp"

#include <cstdint>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Util/IniFileConfiguration.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "AppConfigMap.hpp"
#include "ConfigDefaults.hpp"

namespace
{
template <typename T> T read(const Poco::Util::AbstractConfiguration& config, const std::string& key);

template <>
std::string read<std::string>(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    return config.getString(key);
}

template <> bool read<bool>(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    return config.getBool(key);
}

template <> int read<int>(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    return config.getInt(key);
}

template <>
unsigned int read<unsigned int>(const Poco::Util::AbstractConfiguration& config,
                                const std::string& key)
{
    return config.getUInt(key);
}

template <>
std::uint64_t read<std::uint64_t>(const Poco::Util::AbstractConfiguration& config,
                                  const std::string& key)
{
    return config.getUInt64(key);
}

template <>
double read<double>(const Poco::Util::AbstractConfiguration& config, const std::string& key)
{
    return config.getDouble(key);
}

template <typename T>
bool tryRead(const Poco::Util::AbstractConfiguration& config, const std::string& key, T& value)
{
    try
    {
        value = read<T>(config, key);
        return true;
    }
    catch (const Poco::Exception&)
    {
        // Missing or not convertible: the caller falls back.
        return false;
    }
}
} // namespace

namespace ConfigLayers
{
void addDefaults(Poco::Util::LayeredConfiguration& config)
{
    config.add(new AppConfigMap(ConfigDefaults::getDefaults()), DefaultsPriority, true);
}

void addConfigFile(Poco::Util::LayeredConfiguration& config, const std::string& path)
{
    const std::string ext = Poco::toLower(Poco::Path(path).getExtension());
    Poco::Util::AbstractConfiguration::Ptr file;
    if (ext == "xml")
        file = new Poco::Util::XMLConfiguration(path);
    else if (ext == "ini")
        file = new Poco::Util::IniFileConfiguration(path);
    else if (ext == "properties")
        file = new Poco::Util::PropertyFileConfiguration(path);
    else if (ext == "json")
        file = new Poco::Util::JSONConfiguration(path);
    else
        throw Poco::InvalidArgumentException("Unsupported configuration file type", ext);
    config.add(file, FilePriority, false);
}

void addOverrides(Poco::Util::LayeredConfiguration& config,
                  const std::map<std::string, std::string>& overrides)
{
    config.add(new AppConfigMap(overrides), OverridePriority, true);
}

bool isXmlFileName(const std::string& name)
{
    return name.size() > 4 && Poco::icompare(name.substr(name.size() - 4), ".xml") == 0;
}

void loadPluginConfigurations(const std::string& dir, PluginConfigSet& configs)
{
    const Poco::File directory(dir);
    if (!directory.exists() || !directory.isDirectory())
        return;

    for (Poco::DirectoryIterator it(directory), end; it != end; ++it)
    {
        if (isXmlFileName(it.name()))
            configs.insert(new Poco::Util::XMLConfiguration(dir + '/' + it.name()));
    }
}

template <typename T>
T getValue(const Poco::Util::AbstractConfiguration& config, const std::string& key, const T& def)
{
    T value{};
    if (tryRead(config, key, value) || tryRead(config, key + "[@default]", value))
        return value;
    return def;
}

template std::string getValue(const Poco::Util::AbstractConfiguration&, const std::string&,
                              const std::string&);
template bool getValue(const Poco::Util::AbstractConfiguration&, const std::string&, const bool&);
template int getValue(const Poco::Util::AbstractConfiguration&, const std::string&, const int&);
template unsigned int getValue(const Poco::Util::AbstractConfiguration&, const std::string&,
                               const unsigned int&);
template std::uint64_t getValue(const Poco::Util::AbstractConfiguration&, const std::string&,
                                const std::uint64_t&);
template double getValue(const Poco::Util::AbstractConfiguration&, const std::string&,
                         const double&);

std::string getPath(const Poco::Util::AbstractConfiguration& config, const std::string& key,
                    const std::function<std::string()>& programDir)
{
    std::string path = config.getString(key);
    if (path.empty() && config.has(key + "[@default]"))
        path = config.getString(key + "[@default]");

    bool relative = false;
    if (Poco::Path(path).isRelative() && tryRead(config, key + "[@relative]", relative) && relative)
        path = Poco::Path(Poco::Path(programDir()).makeDirectory(), Poco::Path(path)).toString();
    return path;
}
} // namespace ConfigLayers
