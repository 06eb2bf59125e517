#include <gtest/gtest.h>

#include "ModuleFixture.hpp"

using routing_e2e::body;

namespace
{
class ModuleLoading : public ModuleServer
{
protected:
    std::size_t logCount(const std::string& text) const
    {
        const std::string all = log();
        std::size_t found = 0;
        for (std::size_t pos = all.find(text); pos != std::string::npos;
             pos = all.find(text, pos + text.size()))
            ++found;
        return found;
    }

    void expectServing() const { EXPECT_EQ("OK", body(ask(get("/")))); }
};

TEST_F(ModuleLoading, MissingLibraryLeavesTheServerServing)
{
    describe("gone.xml", description("gone", "/gone/", "gone.so"));
    startWithModules();
    EXPECT_EQ(1u, logCount("In the " + libraryDir() + " directory, gone.so is not found."))
        << log();
    expectServing();
}

TEST_F(ModuleLoading, MalformedDescriptionsAreSkippedOthersLoad)
{
    installLibrary("e2e_modloadtrace.so", "trace.so");
    describe("good.xml", description("good", "/good/", "trace.so"));
    describe("badenable.xml", description("bad", "/bad/", "trace.so", "", "maybe"));
    describe("badprivilege.xml",
             description("worse", "/worse/", "trace.so", "<adminPrivilege>often</adminPrivilege>"));
    describe("broken.xml", "<config><module enable=\"true\">");
    describe("outside.xml", description("outside", "/outside/", "../lib/trace.so"));
    startWithModules();

    EXPECT_EQ(1u, logCount("[good] initialized below " + rootDir() + "/good")) << log();
    EXPECT_EQ(1u, logCount("] initialized below ")) << log();
    EXPECT_EQ(1u, logCount("Module description " + configDir() + "/badenable.xml skipped: "))
        << log();
    EXPECT_EQ(1u, logCount("Module description " + configDir() + "/badprivilege.xml skipped: "))
        << log();
    EXPECT_EQ(1u, logCount("Failed to load XML config file : " + configDir() + "/broken.xml"))
        << log();
    EXPECT_EQ(1u, logCount("Module description " + configDir()
                           + "/outside.xml skipped: the library ../lib/trace.so is not below"))
        << log();
    expectServing();
}

TEST_F(ModuleLoading, TwoDescriptionsOfOneLibraryGiveOneModule)
{
    installLibrary("e2e_modloadtrace.so", "sub/trace.so");
    dir().write("modules/lib/readme.txt", "");
    describe("one.xml", description("one", "/one/", "trace.so"));
    describe("two.xml", description("two", "/two/", "sub/trace.so"));
    startWithModules();

    const std::string library = libraryDir() + "/sub/trace.so";
    EXPECT_EQ(1u, logCount("] initialized below ")) << log();
    EXPECT_EQ(1u, logCount("Warning! '" + library + "' already loaded.")) << log();
    EXPECT_EQ(1u, logCount("Can not load module:" + library + "| ")) << log();
    expectServing();
}
} // namespace
