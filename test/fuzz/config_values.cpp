// Configuration values as text: the default-aware readers of ConfigLayers and the start-up
// conversions of StartupSettings over a layered configuration whose overrides are the input.
// Input: one byte choosing which layers are present, then "key=value" lines.
// libFuzzer: -max_len=8192 -dict=test/fuzz/config_values.dict
#include <cstdint>
#include <map>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Util/LayeredConfiguration.h>

#include "ConfigLayers.hpp"
#include "Crypto.hpp"
#include "FuzzSupport.hpp"
#include "StartupSettings.hpp"

namespace
{
/// Every typed reader of one key; a value that reads as plain decimal text must read so.
void checkKey(const Poco::Util::AbstractConfiguration& config, const std::string& key,
              const std::map<std::string, std::string>& overrides)
{
    const std::string text = ConfigLayers::getValue(config, key, "\x01");
    const int number = ConfigLayers::getValue(config, key, -7);
    ConfigLayers::getValue(config, key, false);
    ConfigLayers::getValue(config, key, 7u);
    ConfigLayers::getValue(config, key, std::uint64_t(7));

    const auto it = overrides.find(key);
    int parsed = 0;
    if (it != overrides.end() && it->second.find('$') == std::string::npos &&
        Poco::NumberParser::tryParse(it->second, parsed))
    {
        FUZZ_CHECK(number == parsed);
        FUZZ_CHECK(text == it->second);
    }

    const StartupSettings::ListenAddress address = StartupSettings::parseListenAddress(text);
    FUZZ_CHECK(address == StartupSettings::ListenAddress::Local ||
               address == StartupSettings::ListenAddress::Public);
    StartupSettings::parseProtocol(text);
    StartupSettings::toUserInterfaceMode(text);
    const std::string root = StartupSettings::normalizeServiceRoot(text);
    FUZZ_CHECK(root.empty() || root.back() != '/');
    FUZZ_CHECK(StartupSettings::toPreSpawnCount(number) >= 1);

    try
    {
        const std::string path =
            ConfigLayers::getPath(config, key, []() { return std::string("/opt/sorvane/bin"); });
        (void)path;
    }
    catch (const Poco::Exception&)
    {
        // A key that is missing, or whose value refers to itself.
    }
}

void checkSettings(const Poco::Util::AbstractConfiguration& config)
{
    for (const auto& property : StartupSettings::readFileLogProperties(config))
        FUZZ_CHECK(!property.first.empty());

    const StartupSettings::TraceSettings trace = StartupSettings::readTraceSettings(config);
    if (!trace.enabled)
        FUZZ_CHECK(trace.path.empty() && trace.filters.empty());
    for (const std::string& filter : trace.filters)
        FUZZ_CHECK(!filter.empty());

    StartupSettings::readPerDocumentLimits(config);
    StartupSettings::readAnonymizeUserData(config);
    StartupSettings::readAnonymizationSalt(config);

    StartupSettings::applyStringEncryptionSettings(config);
    try
    {
        StartupSettings::readSslPrivateKeyPassword(config);
    }
    catch (const Poco::Exception&)
    {
        // Not Base64, not a multiple of the block, or not made with this key.
    }
    Util::setAES256Settings(std::string(), std::string());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t choice = input.take();

    std::map<std::string, std::string> overrides;
    while (input.restSize() > 0)
    {
        const std::string line = input.takeLine();
        const std::size_t eq = line.find('=');
        overrides.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    }

    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    if (choice & 1)
        ConfigLayers::addDefaults(*config);
    ConfigLayers::addOverrides(*config, overrides);

    for (const auto& pair : overrides)
    {
        checkKey(*config, pair.first, overrides);
        const std::size_t attribute = pair.first.find("[@");
        if (attribute != std::string::npos)
            checkKey(*config, pair.first.substr(0, attribute), overrides);
    }
    checkSettings(*config);
    return 0;
}
