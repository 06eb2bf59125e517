/*
 * Drives the command-line handling without starting the server. Options pass one by one through
 * handleOption, which returns an action, changes server statics or writes into a map of
 * configuration overrides. Some tests read that map directly, others lay it over a configuration
 * and read the result. The statics are shared by the process and aren't reset between tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

#include "CommandLine.hpp"
#include "../config/ConfigFixture.hpp"
#include "ZORVWSD.hpp"

namespace
{
using Overrides = std::map<std::string, std::string>;

/// Applies options in order, as the framework does.
Overrides apply(const std::vector<std::pair<std::string, std::string>>& options)
{
    // The returned actions are dropped here, so this helper suits tests of the map and the
    // statics.
    Overrides overrides;
    for (const auto& option : options)
        CommandLine::handleOption(option.first, option.second, overrides);
    return overrides;
}
} // namespace

TEST(CommandLineTest, DeclaresEveryOption)
{
    Poco::Util::OptionSet options;
    CommandLine::defineOptions(options);
    for (const char* name : { "help", "version-hash", "version", "cleanup", "port", "disable-ssl",
                              "disable-zorv-user-checking", "override", "config-file",
                              "config-dir", "cv-template-path" })
        EXPECT_TRUE(options.hasOption(name)) << name;

    // The second argument asks for a match on the short name, so this finds the override option by
    // its o.
    EXPECT_TRUE(options.getOption("o", true).repeatable());
    EXPECT_EQ("override", options.getOption("o", true).fullName());
    EXPECT_FALSE(options.getOption("port").repeatable());
    EXPECT_TRUE(options.getOption("port").takesArgument());
    EXPECT_EQ("Port number to listen to (default: 9980),", options.getOption("port").description());
}

TEST(CommandLineTest, ActionsOfTheOptions)
{
    Overrides overrides;
    EXPECT_EQ(CommandLine::Action::DisplayHelp, CommandLine::handleOption("help", "", overrides));
    EXPECT_EQ(CommandLine::Action::DisplayVersionHash,
              CommandLine::handleOption("version-hash", "", overrides));
    // Unlike the two before it, version lets the start-up go on. None of the three leaves an entry
    // in the map.
    EXPECT_EQ(CommandLine::Action::Continue, CommandLine::handleOption("version", "", overrides));
    EXPECT_TRUE(overrides.empty());
}

TEST(CommandLineTest, OptionsSetTheServerStatics)
{
    apply({ { "cleanup", "" },
            { "disable-zorv-user-checking", "" },
            { "config-file", "/tmp/c.xml" },
            { "config-dir", "/tmp/conf.d" },
            { "cv-template-path", "/opt/engine" } });
    EXPECT_TRUE(ZORVWSD::CleanupOnly);
    EXPECT_FALSE(ZORVWSD::CheckZorvUser);
    EXPECT_EQ("/tmp/c.xml", ZORVWSD::ConfigFile);
    EXPECT_EQ("/tmp/conf.d", ZORVWSD::ConfigDir);
    EXPECT_EQ("/opt/engine", ZORVWSD::CvTemplate);
}

TEST(CommandLineTest, OverridesSplitAtTheFirstEqualsAndTheLastOneWins)
{
    // The cut is made at the first equals sign, so storage.wopi.host[0]=a=b gives the value a=b.
    // Four options leave three entries, because both net.proto settings share a key and the one
    // without an equals sign still takes an entry.
    const Overrides overrides = apply({ { "override", "net.proto=ipv4" },
                                        { "override", "storage.wopi.host[0]=a=b" },
                                        { "override", "net.proto=ipv6" },
                                        { "override", "no-equals" } });
    EXPECT_EQ("ipv6", overrides.at("net.proto"));
    EXPECT_EQ("a=b", overrides.at("storage.wopi.host[0]"));
    EXPECT_EQ("", overrides.at(""));
    EXPECT_EQ(3u, overrides.size());
}

TEST(CommandLineTest, LaterOfDisableSslAndSslOverrideWins)
{
    // disable-ssl writes false under the same key, ssl.enable, that an override uses, so the order
    // on the command line decides.
    EXPECT_EQ("true", apply({ { "disable-ssl", "" }, { "override", "ssl.enable=true" } })
                          .at("ssl.enable"));
    EXPECT_EQ("false", apply({ { "override", "ssl.enable=true" }, { "disable-ssl", "" } })
                           .at("ssl.enable"));
}

TEST(CommandLineTest, PortNumbers)
{
    // Leading blanks and a sign are accepted and text after the digits is ignored, so 80abc gives
    // 80. The range of valid ports isn't checked here, as -3 shows.
    const struct
    {
        const char* text;
        int port;
    } good[] = { { "9981", 9981 }, { "  42", 42 }, { "+7", 7 }, { "-3", -3 }, { "80abc", 80 } };
    for (const auto& c : good)
        EXPECT_EQ(c.port, CommandLine::parsePortNumber(c.text)) << c.text;

    // Too large a number is reported by the same exception as a missing one: 99999999999 doesn't
    // fit an int.
    for (const char* bad : { "", "abc", "x80", "99999999999" })
        EXPECT_THROW(CommandLine::parsePortNumber(bad), std::invalid_argument) << bad;
}

TEST(CommandLineTest, PortOptionWinsOverTheConfigurationFile)
{
    // The port option has two effects: it sets ClientPortNumber at once and adds an override,
    // which then hides the 9990 of the file.
    const Overrides overrides = apply({ { "port", "9981" } });
    EXPECT_EQ(9981, ClientPortNumber);
    const auto config = makeConfig("<client_port_number>9990</client_port_number>", overrides);
    EXPECT_EQ(9981u, config->getUInt("client_port_number"));

    // An explicit override after the option is later, so it wins.
    const auto later = makeConfig("", apply({ { "port", "9981" },
                                              { "override", "client_port_number=9982" } }));
    EXPECT_EQ(9982u, later->getUInt("client_port_number"));
}
