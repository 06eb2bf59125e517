#include <gtest/gtest.h>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "XMLConfig.hpp"

TEST(XMLConfigTest, DescriptionKeysBelowAnyRootElement)
{
    TempDir dir;
    const std::string path = dir.write("mod.xml", R"(<?xml version="1.0"?>
<anything>
  <module enable="true">
    <detail>
      <name>mod</name>
      <serviceURI>/mod/</serviceURI>
      <adminPrivilege>true</adminPrivilege>
    </detail>
    <load>libmod.so</load>
  </module>
</anything>
)");
    const Quilix::XMLConfig config(path);
    EXPECT_TRUE(config.has("module[@enable]"));
    EXPECT_TRUE(config.getBool("module[@enable]"));
    EXPECT_EQ("mod", config.getString("module.detail.name"));
    EXPECT_EQ("/mod/", config.getString("module.detail.serviceURI"));
    EXPECT_TRUE(config.getBool("module.detail.adminPrivilege", false));
    EXPECT_EQ("libmod.so", config.getString("module.load", ""));
    EXPECT_FALSE(config.has("module.detail.version"));
    EXPECT_EQ("", config.getString("module.detail.version", ""));
}

TEST(XMLConfigTest, UnreadableFileGivesAnEmptyConfiguration)
{
    TempDir dir;
    struct Case
    {
        std::string name;
        std::string path;
    };
    const Case cases[] = {
        { "syntax error", dir.write("broken.xml", "<config><module enable=\"true\"></config>") },
        { "empty file", dir.write("empty.xml", "") },
        { "missing file", dir / "missing.xml" },
        { "directory", dir.path() },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("error");
        const Quilix::XMLConfig config(c.path);
        EXPECT_FALSE(config.has("module[@enable]"));
        EXPECT_FALSE(config.has("module"));
        EXPECT_EQ(1u, log.count("Failed to load XML config file : " + c.path + '(')) << log.all();
    }
}
