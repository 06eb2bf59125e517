// The pre-filter: which configuration file's rule applies, its command's words, and the
// program's outcome (status, output file, time limit).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/MapConfiguration.h>

#include "PreFilter.hpp"

namespace
{
using Configs = std::vector<Poco::AutoPtr<Poco::Util::MapConfiguration>>;

// Builds one configuration with a complete rule; tests that need an incomplete one leave keys out
// or drop a placeholder from the command.
Poco::AutoPtr<Poco::Util::MapConfiguration> rule(const std::string& ext, const std::string& newExt,
                                                 const std::string& command)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    config->setString("prefilter.extension", ext);
    config->setString("prefilter.newextension", newExt);
    config->setString("prefilter.commandline", command);
    return config;
}

class PreFilterRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TemporaryFile only picks a unique name, so the directory has to be created before the
        // input is written; its destructor removes the tree.
        Poco::File(dir.path()).createDirectories();
        input = dir.path() + "/data.CSV";
        std::ofstream(input) << "a,b\n";
    }

    // Runs the rules on the current input and leaves the results in output and newExtension. A
    // test that wants another file must set input first.
    PreFilter::Outcome apply(const Configs& configs)
    {
        return PreFilter::apply(configs, "/tmp/user/docs/J/data.CSV", input,
                                std::chrono::milliseconds(5000), output, newExtension);
    }

    Poco::TemporaryFile dir;
    std::string input;
    std::string output;
    std::string newExtension;
};
} // namespace

TEST(PreFilterWords, PlaceholdersAreReplacedInsideTheirWords)
{
    // The input mark is "@INPUT" without a closing "@", so "--from=@INPUT@" keeps its last "@" and
    // becomes "--from=/in put@". Words are split before the paths go in, which keeps "/in put"
    // whole. A command lacking either mark gives no words at all.
    const struct
    {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        { "/bin/cp @INPUT @OUTPUT@", { "/bin/cp", "/in put", "/out" } },
        { "  conv   --from=@INPUT@ --to=@OUTPUT@ ", { "conv", "--from=/in put@", "--to=/out" } },
        { "conv @OUTPUT@ @INPUT", { "conv", "/out", "/in put" } },
        { "conv @INPUT@OUTPUT@", { "conv", "/in put/out" } },
        { "conv @INPUT", {} },
        { "conv @OUTPUT@", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, PreFilter::arguments(c.line, "/in put", "/out")) << c.line;
}

TEST(PreFilterWords, SubstitutedPathsAreNeverSearchedAgain)
{
    // Replacing one mark after the other would turn the first path, "/x@OUTPUT@", into
    // "/x/y@INPUT".
    EXPECT_EQ((std::vector<std::string>{ "conv", "/x@OUTPUT@", "/y@INPUT" }),
              PreFilter::arguments("conv @INPUT @OUTPUT@", "/x@OUTPUT@", "/y@INPUT"));
}

TEST(PreFilterWords, ExtensionMatchesWithoutRegardToCase)
{
    EXPECT_TRUE(PreFilter::matches("/d/data.CSV", "csv"));
    EXPECT_TRUE(PreFilter::matches("/d/data.csv", "CSV"));
    // A name that is nothing but the extension does not match, and neither does one without the
    // dot.
    EXPECT_FALSE(PreFilter::matches(".csv", "csv"));
    EXPECT_FALSE(PreFilter::matches("/d/datacsv", "csv"));
    EXPECT_FALSE(PreFilter::matches("/d/data.tsv", "csv"));
}

TEST_F(PreFilterRun, CopyConvertsToTheNewExtension)
{
    EXPECT_EQ(PreFilter::Outcome::Converted, apply({ rule("csv", "ods", "/bin/cp @INPUT @OUTPUT@") }));
    // The new extension is appended, not swapped in: data.CSV becomes data.CSV.ods.
    EXPECT_EQ(input + ".ods", output);
    EXPECT_EQ("ods", newExtension);
    EXPECT_TRUE(Poco::File(output).exists());
}

TEST_F(PreFilterRun, FailureStatusOrMissingOutputFailsTheLoad)
{
    EXPECT_EQ(PreFilter::Outcome::Failed, apply({ rule("csv", "ods", "/bin/false @INPUT @OUTPUT@") }));
    // Exit status 0 is not enough: /bin/true succeeds but writes no output file, so the load fails
    // too.
    EXPECT_EQ(PreFilter::Outcome::Failed, apply({ rule("csv", "ods", "/bin/true @INPUT @OUTPUT@") }));
}

TEST_F(PreFilterRun, PathsWithBlanksAndShellCharactersStayWhole)
{
    // A shell would split this name at the blank and the semicolon and run touch; here it has to
    // reach cp as one argument.
    const std::string odd = dir.path() + "/my data;$(touch x) `y`.CSV";
    Poco::File(input).copyTo(odd);
    input = odd;
    EXPECT_EQ(PreFilter::Outcome::Converted, apply({ rule("csv", "ods", "/bin/cp @INPUT @OUTPUT@") }));
    EXPECT_TRUE(Poco::File(odd + ".ods").exists());
    EXPECT_FALSE(Poco::File(dir.path() + "/x").exists());
}

TEST_F(PreFilterRun, FirstCompleteRuleDecides)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> incomplete(new Poco::Util::MapConfiguration);
    incomplete->setString("prefilter.extension", "csv");
    // The rule without a command is skipped. The txt rule is complete, so it decides although it
    // does not match, and the csv rule behind it is not reached.
    EXPECT_EQ(PreFilter::Outcome::NotApplied,
              apply({ incomplete, rule("txt", "odt", "/bin/false @INPUT @OUTPUT@"),
                      rule("csv", "ods", "/bin/cp @INPUT @OUTPUT@") }));
    // A command without "@OUTPUT@" counts as incomplete as well, so the search goes on to the
    // third rule.
    EXPECT_EQ(PreFilter::Outcome::Converted,
              apply({ incomplete, rule("csv", "ods", "/bin/cp @INPUT"),
                      rule("csv", "ods", "/bin/cp @INPUT @OUTPUT@") }));
}

TEST_F(PreFilterRun, ProgramPastTheLimitIsKilledAndFails)
{
    std::string failure;
    // The program would sleep for 30 seconds; the limit of 100 milliseconds ends it, and run
    // reports the reason through failure.
    EXPECT_FALSE(PreFilter::run({ "/bin/sleep", "30" }, std::chrono::milliseconds(100), failure));
    EXPECT_EQ("not finished in time", failure);
}
