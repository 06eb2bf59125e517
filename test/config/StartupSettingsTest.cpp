/*
 * Checks how StartupSettings turns configuration text into typed values: plain converters get
 * their input directly, while the read functions get a configuration from makeConfig, which lays
 * the given XML over the built-in defaults. Most tests run a table of cases that covers defaults,
 * limits and malformed values. Where a bad value is replaced by a fallback with a warning, a
 * LogCapture made before the call lets the test check the log text along with the result.
 */
#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "Anonymizer.hpp"
#include "ConfigFixture.hpp"
#include "Socket.hpp"
#include "StartupSettings.hpp"

using StartupSettings::ListenAddress;
using ProtocolFamily = Socket::Type;

TEST(StartupSettingsTest, ServiceRootLosesEveryTrailingSlash)
{
    // Slashes are cut at the end alone: "/a//b/" keeps its inner pair, and a path of nothing but
    // slashes becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        { "/office///", "/office" }, { "/", "" },       { "", "" },
        { "/a/b", "/a/b" },          { "///", "" },     { "/a//b/", "/a//b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, StartupSettings::normalizeServiceRoot(c.first)) << c.first;
}

TEST(StartupSettingsTest, UserInterfaceModes)
{
    // The two old names are mapped by exact, lower-case match. Anything else, "Tabbed" and the
    // empty text included, passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        { "compact", "classic" }, { "tabbed", "notebookbar" }, { "classic", "classic" },
        { "notebookbar", "notebookbar" }, { "Tabbed", "Tabbed" }, { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, StartupSettings::toUserInterfaceMode(c.first)) << c.first;
}

TEST(StartupSettingsTest, ProtocolIsCaseInsensitiveAndWarnsOnAnythingElse)
{
    // An unknown or empty name falls back to All with a warning, so a typing error in the
    // configuration widens the choice instead of stopping the start.
    const struct
    {
        const char* text;
        ProtocolFamily family;
        bool warns;
    } cases[] = {
        { "ipv4", ProtocolFamily::IPv4, false }, { "IPv6", ProtocolFamily::IPv6, false },
        { "ALL", ProtocolFamily::All, false },   { "ipv5", ProtocolFamily::All, true },
        { "", ProtocolFamily::All, true },
    };
    for (const auto& c : cases)
    {
        // One capture for each case, so a warning from an earlier case cannot satisfy this one.
        LogCapture log;
        EXPECT_EQ(c.family, StartupSettings::parseProtocol(c.text)) << c.text;
        EXPECT_EQ(c.warns, log.contains(std::string("Invalid protocol: ") + c.text)) << c.text;
    }
}

TEST(StartupSettingsTest, ListenAddressIsCaseInsensitiveAndWarnsOnAnythingElse)
{
    // "localhost" is not another word for "loopback": it counts as invalid and gives Public, the
    // meaning of "any", with a warning.
    const struct
    {
        const char* text;
        ListenAddress address;
        bool warns;
    } cases[] = {
        { "any", ListenAddress::Public, false },
        { "LoopBack", ListenAddress::Local, false },
        { "localhost", ListenAddress::Public, true },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(c.address, StartupSettings::parseListenAddress(c.text)) << c.text;
        EXPECT_EQ(c.warns, log.contains(std::string("Invalid listen address: ") + c.text
                                        + ". Falling back to default: 'any'"))
            << c.text;
    }
}

TEST(StartupSettingsTest, SpareKitCountIsAtLeastOne)
{
    // The configured number is signed, so -4 is seen as below 1 and raised to 1; converted to
    // unsigned first, it would ask for over four billion kits.
    const struct
    {
        int configured;
        unsigned int count;
        bool warns;
    } cases[] = { { 3, 3, false }, { 1, 1, false }, { 0, 1, true }, { -4, 1, true } };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(c.count, StartupSettings::toPreSpawnCount(c.configured)) << c.configured;
        EXPECT_EQ(c.warns, log.contains("Invalid num_prespawn_children in config ("
                                        + std::to_string(c.configured) + "). Resetting to 1."))
            << c.configured;
    }
}

TEST(StartupSettingsTest, FileLogPropertiesFromDefaultsAndFile)
{
    const auto defaults = StartupSettings::readFileLogProperties(*makeConfig(""));
    EXPECT_EQ(8u, defaults.size());
    EXPECT_EQ("sorvane.log", defaults.at("path"));
    EXPECT_EQ("10 days", defaults.at("purgeAge"));

    // The layers merge key by key: an entry without a name in the file takes the default's
    // name; the first of two equal names wins, so the default "compress" entry is lost.
    const auto config = makeConfig("<logging><file>"
                                   "<property name='path'>/var/log/s.log</property>"
                                   "<property>unnamed</property>"
                                   "<property name='path'>/other.log</property>"
                                   "</file></logging>");
    // By position, the first entry keeps its name, the unnamed second takes the default's
    // "rotation", and the third renames the default "compress" to a second "path", which is
    // dropped. Entries after the file's three, such as "flush", keep their defaults.
    const auto properties = StartupSettings::readFileLogProperties(*config);
    EXPECT_EQ("/var/log/s.log", properties.at("path"));
    EXPECT_EQ("unnamed", properties.at("rotation"));
    EXPECT_EQ(0u, properties.count("compress"));
    EXPECT_EQ("false", properties.at("flush"));
}

TEST(StartupSettingsTest, AnonymizationKeys)
{
    {
        LogCapture log;
        EXPECT_FALSE(StartupSettings::readAnonymizeUserData(*makeConfig("")));
        // The defaults hold the deprecated key, so the note comes at every start.
        EXPECT_TRUE(log.contains("NOTE: both logging.anonymize.usernames and "));
    }
    {
        LogCapture log;
        // The newer key decides here, and the log says so; the "(1)" is the boolean true as the
        // log prints it.
        const auto config = makeConfig("<logging><anonymize><anonymize_user_data>true"
                                       "</anonymize_user_data></anonymize></logging>");
        EXPECT_TRUE(StartupSettings::readAnonymizeUserData(*config));
        EXPECT_TRUE(log.contains("Since logging.anonymize.anonymize_user_data is provided (1) in "
                                 "the config, it will be used."))
            << log.all();
    }
    {
        // The deprecated key still switches anonymization on when the file does not set the newer
        // one.
        const auto config
            = makeConfig("<logging><anonymize><usernames>true</usernames></anonymize></logging>");
        EXPECT_TRUE(StartupSettings::readAnonymizeUserData(*config));
    }
}

TEST(StartupSettingsTest, AnonymizationSalt)
{
    // A missing salt and one that is not a number both give the default. The last case is the
    // largest 64-bit value, which a signed parse could not hold.
    const std::pair<const char*, std::uint64_t> cases[] = {
        { "", Util::DefaultAnonymizationSalt },
        { "<logging><anonymize><anonymization_salt>123</anonymization_salt></anonymize></logging>",
          123 },
        { "<logging><anonymize><anonymization_salt>abc</anonymization_salt></anonymize></logging>",
          Util::DefaultAnonymizationSalt },
        { "<logging><anonymize><anonymization_salt>18446744073709551615</anonymization_salt>"
          "</anonymize></logging>",
          18446744073709551615ULL },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, StartupSettings::readAnonymizationSalt(*makeConfig(c.first))) << c.first;
}

TEST(StartupSettingsTest, TraceSettingsOnlyWhenEnabled)
{
    EXPECT_FALSE(StartupSettings::readTraceSettings(*makeConfig("")).enabled);

    // Empty filter messages are dropped and the others keep their order, so three entries give two
    // filters. Compression is not set in this file and comes from the defaults.
    const auto trace = StartupSettings::readTraceSettings(
        *makeConfig("<trace enable='true'><path>/tmp/t.gz</path>"
                    "<filter><message>tile.*</message><message></message>"
                    "<message>key</message></filter></trace>"));
    EXPECT_TRUE(trace.enabled);
    EXPECT_EQ("/tmp/t.gz", trace.path);
    EXPECT_TRUE(trace.compress); // from the table
    EXPECT_FALSE(trace.takeSnapshot);
    EXPECT_EQ((std::vector<std::string>{ "tile.*", "key" }), trace.filters);
}

TEST(StartupSettingsTest, DocumentLimitsForTheAdminConsole)
{
    // One limit is set and the others keep their defaults. The values stay in the unit their names
    // give: 512 means megabytes, not bytes.
    const auto doc = StartupSettings::readPerDocumentLimits(
        *makeConfig("<per_document><limit_virt_mem_mb>512</limit_virt_mem_mb></per_document>"));
    EXPECT_EQ(512u, doc.limit_virt_mem_mb);
    EXPECT_EQ(8000u, doc.limit_stack_mem_kb);
    EXPECT_FALSE(doc.enable);
    EXPECT_EQ(3072u, doc.limit_dirty_mem_mb);
    EXPECT_EQ(85u, doc.limit_cpu_per);
}

TEST(StartupSettingsTest, RequestBodyLimits)
{
    // A 64-bit factor keeps the products below in 64-bit arithmetic.
    constexpr uint64_t mb = 1024 * 1024;
    const auto defaults = StartupSettings::readRequestLimits(*makeConfig(""));
    EXPECT_EQ(256 * mb, defaults.maxUploadSize);
    EXPECT_EQ(1024 * mb, defaults.maxBufferedRequests);

    const auto set = StartupSettings::readRequestLimits(*makeConfig(
        "<net><limit_upload_size_mb>10</limit_upload_size_mb>"
        "<limit_buffered_requests_mb>64</limit_buffered_requests_mb></net>"));
    EXPECT_EQ(10 * mb, set.maxUploadSize);
    EXPECT_EQ(64 * mb, set.maxBufferedRequests);

    // The cap of all connections holds at least one upload and its head.
    LogCapture log;
    // The configured 100 MB cannot hold one default upload of 256 MB, so the cap is raised to 256
    // + 1 = 257 MB, the extra megabyte being room for the head.
    const auto raised = StartupSettings::readRequestLimits(
        *makeConfig("", { { "net.limit_buffered_requests_mb", "100" } }));
    EXPECT_EQ(257 * mb, raised.maxBufferedRequests);
    EXPECT_TRUE(log.contains("net.limit_buffered_requests_mb is below one upload of 256 MB"));
}

TEST(StartupSettingsTest, RequestHeadTimeout)
{
    // A null value leaves the setting out, which gives the default of 30. Values given are held
    // between one second and one day: 0 becomes 1 and 100000 becomes 86400.
    const struct
    {
        const char* value;
        long long secs;
    } cases[] = { { nullptr, 30 }, { "5", 5 }, { "0", 1 }, { "100000", 86400 } };
    for (const auto& c : cases)
    {
        const auto limits = StartupSettings::readRequestLimits(
            c.value ? *makeConfig("", { { "net.request_head_timeout_secs", c.value } })
                    : *makeConfig(""));
        EXPECT_EQ(c.secs, limits.headTimeout.count()) << (c.value ? c.value : "default");
    }
}

TEST(StartupSettingsTest, ClipboardCacheLimitsFromDefaultsAndFile)
{
    constexpr uint64_t mb = 1024 * 1024;
    struct Case
    {
        const char* xml;
        long long expirySecs;
        uint64_t maxBytes;
    };
    // A size of 0 is kept as 0 and not replaced by the default. The longest expiry, 3153600000
    // seconds, is about 3.2e18 nanoseconds, which fits a signed 64-bit count of at most about
    // 9.2e18.
    const Case cases[] = {
        { "", 900, 256 * mb },
        { "<clipboard_cache><expiry_secs>60</expiry_secs><max_size_mb>2</max_size_mb>"
          "</clipboard_cache>",
          60, 2 * mb },
        { "<clipboard_cache><max_size_mb>0</max_size_mb></clipboard_cache>", 900, 0 },
        // More megabytes than 64 bits of bytes hold: the largest, never a wrapped small cap.
        { "<clipboard_cache><max_size_mb>18446744073709551615</max_size_mb></clipboard_cache>",
          900, UINT64_MAX },
        // Beyond what the clock's nanoseconds hold: the longest, never a wrapped short time.
        { "<clipboard_cache><expiry_secs>18446744073709551615</expiry_secs></clipboard_cache>",
          3153600000, 256 * mb },
    };
    for (const Case& c : cases)
    {
        const auto limits = StartupSettings::readClipboardCacheLimits(*makeConfig(c.xml));
        EXPECT_EQ(c.expirySecs, limits.expiry.count()) << c.xml;
        EXPECT_EQ(c.maxBytes, limits.maxBytes) << c.xml;
    }
}
