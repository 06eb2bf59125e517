#include <gtest/gtest.h>

#include <stdexcept>

#include <Poco/Exception.h>

#include "ConfigDefaults.hpp"
#include "ConfigFixture.hpp"
#include "ZORVWSD.hpp"

TEST(ConfigDefaultsTest, TableHoldsAllBuiltInKeys)
{
    const auto& defaults = ConfigDefaults::getDefaults();
    EXPECT_EQ(92u, defaults.size());

    const std::map<std::string, std::string> samples = {
        { "client_port_number", "9980" },
        { "ssl.enable", "true" },
        { "net.service_root", "" },
        { "welcome.enable", "false" },
        { "trace.path[@compress]", "true" },
        { "user_interface.mode", "compact" },
        { "logging.file.property[7][@name]", "archive" },
        { "allowed_languages", "de_DE en_GB en_US es_ES fr_FR it nl pt_BR pt_PT ru" },
        { "per_document.limit_stack_mem_kb", "8000" },
        { "storage.wopi[@allow]", "true" },
        { "logging.cvkit_sal_log", "-INFO-WARN" },
        { "clipboard_cache.expiry_secs", "900" },
        { "clipboard_cache.max_size_mb", "256" },
        { "per_document.recovery_path", "recovery" },
    };
    for (const auto& pair : samples)
    {
        const auto it = defaults.find(pair.first);
        ASSERT_NE(defaults.end(), it) << pair.first;
        EXPECT_EQ(pair.second, it->second) << pair.first;
    }
    EXPECT_FALSE(defaults.at("storage.wopi.host[0]").empty());
}

TEST(ConfigLayersTest, EmptyFileStillGivesAWorkingConfiguration)
{
    const auto config = makeConfig("");
    EXPECT_EQ(9980u, config->getUInt("client_port_number"));
    EXPECT_TRUE(ZORVWSD::getConfigValue(*config, "ssl.enable", false));
    // The table beats the fallback a reader passes.
    EXPECT_FALSE(ZORVWSD::getConfigValue(*config, "welcome.enable", true));
    EXPECT_TRUE(ZORVWSD::getConfigValue(*config, "trace.path[@compress]", false));
}

TEST(ConfigLayersTest, OverrideBeatsFileBeatsDefault)
{
    const std::string file = "<net><proto>ipv4</proto><listen>loopback</listen></net>";
    const auto plain = makeConfig(file);
    EXPECT_EQ("ipv4", plain->getString("net.proto"));
    EXPECT_EQ("loopback", plain->getString("net.listen"));
    EXPECT_EQ("jails", plain->getString("child_root_path"));

    const auto overridden = makeConfig(file, { { "net.proto", "ipv6" } });
    EXPECT_EQ("ipv6", overridden->getString("net.proto"));
    EXPECT_EQ("loopback", overridden->getString("net.listen"));
}

TEST(ConfigLayersTest, GetConfigValueFallsBackToDefaultAttributeThenToCaller)
{
    const auto config = makeConfig("<per_document>"
                                   "<idle_timeout_secs default='77'>abc</idle_timeout_secs>"
                                   "<limit_load_secs>abc</limit_load_secs>"
                                   "<document_signing_url default='https://sign'></document_signing_url>"
                                   "</per_document>"
                                   "<flags><on>yes</on><odd>maybe</odd></flags>");
    EXPECT_EQ(77, ZORVWSD::getConfigValue(*config, "per_document.idle_timeout_secs", 5));
    // Not the table's value: the file's unusable text hides it.
    EXPECT_EQ(5, ZORVWSD::getConfigValue(*config, "per_document.limit_load_secs", 5));
    EXPECT_EQ("", ZORVWSD::getConfigValue(*config, "per_document.document_signing_url", "x"));
    EXPECT_EQ("https://sign", ZORVWSD::getPathFromConfig(*config, "per_document.document_signing_url"));
    EXPECT_TRUE(ZORVWSD::getConfigValue(*config, "flags.on", false));
    EXPECT_TRUE(ZORVWSD::getConfigValue(*config, "flags.odd", true));
    EXPECT_FALSE(ZORVWSD::getConfigValue(*config, "flags.odd", false));
    EXPECT_EQ("fallback", ZORVWSD::getConfigValue(*config, "no.such.key", "fallback"));
    EXPECT_EQ(12u, ZORVWSD::getConfigValue(*config, "no.such.key", 12u));
}

TEST(ConfigLayersTest, PathsRelativeToTheProgramOnlyWhenAsked)
{
    const auto config = makeConfig("<a relative='true'>sub/dir</a>"
                                   "<b relative='false'>sub/dir</b>"
                                   "<c relative='true'>/abs/dir</c>"
                                   "<d>sub/dir</d>");
    const auto programDir = [] { return std::string("/opt/prog/bin/"); };
    EXPECT_EQ("/opt/prog/bin/sub/dir", ConfigLayers::getPath(*config, "a", programDir));
    EXPECT_EQ("sub/dir", ConfigLayers::getPath(*config, "b", programDir));
    EXPECT_EQ("/abs/dir", ConfigLayers::getPath(*config, "c", programDir));
    EXPECT_EQ("sub/dir", ConfigLayers::getPath(*config, "d", programDir));
    EXPECT_THROW(ConfigLayers::getPath(*config, "missing", programDir), Poco::NotFoundException);
}

TEST(ConfigLayersTest, MissingOrBrokenFileThrows)
{
    TempDir dir;
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> config(new Poco::Util::LayeredConfiguration);
    EXPECT_THROW(ConfigLayers::addConfigFile(*config, dir.path() + "/missing.xml"), Poco::Exception);
    const std::string broken = dir.write("broken.xml", "<config><a></config>");
    EXPECT_THROW(ConfigLayers::addConfigFile(*config, broken), Poco::Exception);
}

TEST(PluginConfigurationsTest, XmlFileNames)
{
    const struct
    {
        const char* name;
        bool xml;
    } cases[] = {
        { "a.xml", true },     { "A.XML", true },  { "b.Xml", true },  { ".xml", false },
        { "a.xml~", false },   { "a.xml.bak", false }, { "xml", false }, { "axml", false },
        { "x..xml", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.xml, ConfigLayers::isXmlFileName(c.name)) << c.name;
}

TEST(PluginConfigurationsTest, LoadsTheXmlFilesOfTheDirectoryOnly)
{
    TempDir dir;
    dir.write("A.XML", "<config><prefilter><extension>csv</extension></prefilter></config>");
    dir.write("a.xml~", "not xml at all");
    dir.write(".xml", "not xml at all");
    dir.write("notes.txt", "not xml at all");

    ConfigLayers::PluginConfigSet configs;
    ConfigLayers::loadPluginConfigurations(dir.path(), configs);
    ASSERT_EQ(1u, configs.size());
    EXPECT_EQ("csv", (*configs.begin())->getString("prefilter.extension"));

    ConfigLayers::PluginConfigSet none;
    ConfigLayers::loadPluginConfigurations(dir.path() + "/missing", none);
    ConfigLayers::loadPluginConfigurations(dir.path() + "/notes.txt", none);
    EXPECT_TRUE(none.empty());

    dir.write("broken.xml", "<config>");
    EXPECT_THROW(ConfigLayers::loadPluginConfigurations(dir.path(), none), Poco::Exception);
}

TEST(ServerStaticsTest, TlsFlagsMustBeSetBeforeUse)
{
    RuntimeConstant<bool> flag;
    try
    {
        flag.get();
        ADD_FAILURE() << "read before set";
    }
    catch (const std::runtime_error& exc)
    {
        EXPECT_STREQ("RuntimeConstant instance read before being initialized.", exc.what());
    }
    flag.set(false);
    EXPECT_FALSE(flag.get());
}
