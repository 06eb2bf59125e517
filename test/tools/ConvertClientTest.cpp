// The converter client against a stand-in server: its command line, the requests it makes,
// the files it writes, what it refuses, how many files it converts at once and its exit status.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/Subprocess.hpp"
#include "../support/TempDir.hpp"
#include "ConvertStub.hpp"

namespace
{
namespace fs = std::filesystem;

std::string program() { return std::string(TEST_BIN_DIR) + "/sorvaneconvert"; }

const std::string Help =
    "Calvera Online document converter tool.\n"
    "Usage: sorvaneconvert [options] file...\n"
    "Options are:\n"
    "  --help                      Show this text\n"
    "  --extension=format          File format to convert to\n"
    "  --outdir=directory          Output directory for converted files\n"
    "  --parallelism=threads       Number of simultaneous threads to use\n"
    "  --server=uri                URI of ZORV server\n"
    "  --no-check-certificate      Disable checking of SSL certificate\n"
    "In addition, the options taken by the calvera command for its --convert-to\n"
    "functionality can be used (but are ignored if irrelevant to this command).\n";

std::string bytesOf(const std::string& input) { return "bytes of " + input + "\n\x01\x02"; }

/// Every regular file below the directory, by its path relative to it.
std::set<std::string> filesBelow(const std::string& dir)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), dir).string());
    return files;
}

std::vector<std::string> withServer(const convert_stub::Server& stub,
                                    const std::vector<std::string>& args)
{
    std::vector<std::string> all{ "--server=" + stub.uri() };
    all.insert(all.end(), args.begin(), args.end());
    return all;
}
} // namespace

TEST(ConvertClientCommandLine, WithoutFilesItPrintsTheHelpAndEndsWithNothingToDo)
{
    const std::vector<std::vector<std::string>> runs = {
        {},
        { "--outdir=x" },
        // The directory takes the following argument, so there is no file.
        { "--outdir", "x" },
        { "--parallelism=2", "--foo" },
        // A lone dash ends the options and is no file.
        { "-" },
    };
    TempDir dir;
    for (const std::vector<std::string>& args : runs)
    {
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult result = runProgram(program(), args, dir.path());
        EXPECT_EQ(66, result.exitCode);
        EXPECT_EQ("Nothing to do.\n", result.err);
        EXPECT_EQ(Help, result.out);
    }
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ConvertClientCommandLine, HelpEndsTheRunAtOnce)
{
    convert_stub::Server stub;
    TempDir dir;
    dir.write("a.docx", "a");
    for (const std::vector<std::string>& args :
         { std::vector<std::string>{ "--help" }, { "-help", "a.docx" } })
    {
        SCOPED_TRACE(testing::PrintToString(args));
        const ChildResult result = runProgram(program(), withServer(stub, args), dir.path());
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ(Help, result.out);
        EXPECT_EQ("", result.err);
    }
    EXPECT_TRUE(stub.requests().empty());
}

TEST(ConvertClientCommandLine, AParallelismThatIsNoNumberEndsTheRunBeforeAnyRequest)
{
    convert_stub::Server stub;
    TempDir dir;
    dir.write("a.docx", "a");
    for (const char* option : { "--parallelism=x", "--parallelism=", "--parallelism=99999999999" })
    {
        SCOPED_TRACE(option);
        const ChildResult result
            = runProgram(program(), withServer(stub, { option, "a.docx" }), dir.path());
        EXPECT_EQ(70, result.exitCode);
        EXPECT_NE(std::string::npos, result.err.find("--parallelism")) << result.err;
    }
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_EQ((std::set<std::string>{ "a.docx" }), dir.entries());
}

namespace
{
// Thread: the test's; a value.
struct ClientRun
{
    const char* name;
    /// Made below the working directory, each with bytesOf(its path).
    std::vector<std::string> inputs;
    /// Directories made below the working directory.
    std::vector<std::string> dirs;
    /// After the server's URI.
    std::vector<std::string> args;
    std::string format;
    /// Each output below the working directory, with the input it converts.
    std::map<std::string, std::string> outputs;
    int exitCode;
    /// Standard error holds it; empty: standard error is empty.
    std::string error;
};

/// Runs the client in a fresh working directory; the stub must have seen one request for
/// each output, and the directory must hold the inputs and the outputs only.
void check(const ClientRun& run)
{
    SCOPED_TRACE(run.name);
    convert_stub::Server stub;
    TempDir dir;
    for (const std::string& input : run.inputs)
        dir.write(input, bytesOf(input));
    for (const std::string& sub : run.dirs)
        fs::create_directories(dir / sub);

    const ChildResult result = runProgram(program(), withServer(stub, run.args), dir.path());
    EXPECT_EQ(run.exitCode, result.exitCode) << result.err;
    if (run.error.empty())
        EXPECT_EQ("", result.err);
    else
        EXPECT_NE(std::string::npos, result.err.find(run.error)) << result.err;

    std::map<std::string, convert_stub::Request> byFile;
    for (const convert_stub::Request& request : stub.requests())
    {
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/zorv/convert-to", request.uri);
        EXPECT_EQ((std::map<std::string, std::string>{ { "format", run.format } }),
                  request.fields);
        ASSERT_EQ(1u, request.files.size());
        const convert_stub::FilePart& part = request.files[0];
        EXPECT_EQ("data", part.name);
        EXPECT_EQ("application/octet-stream", part.mediaType);
        byFile[part.content] = request;
    }

    std::set<std::string> expectedFiles(run.inputs.begin(), run.inputs.end());
    for (const auto& [output, input] : run.outputs)
    {
        SCOPED_TRACE(output);
        expectedFiles.insert(output);
        const std::string filename = fs::path(input).filename().string();
        EXPECT_EQ(convert_stub::converted(run.format, filename, bytesOf(input)),
                  readFile(dir / output));
        const auto request = byFile.find(bytesOf(input));
        ASSERT_NE(byFile.end(), request);
        EXPECT_EQ(filename, request->second.files[0].filename);
    }
    // Failed files get no request or no output, and no partial file stays behind.
    EXPECT_GE(byFile.size(), run.outputs.size());
    EXPECT_EQ(expectedFiles, filesBelow(dir.path()));
}
} // namespace

TEST(ConvertClient, EachFileIsPostedAndItsAnswerWrittenUnderItsBaseName)
{
    const ClientRun runs[] = {
        { "two files into the current directory", { "a.docx", "b.odt" }, {},
          { "a.docx", "b.odt" }, "txt", { { "a.txt", "a.docx" }, { "b.txt", "b.odt" } }, 0, "" },
        { "only the last extension goes", { "report.final.docx" }, {}, { "report.final.docx" },
          "txt", { { "report.final.txt", "report.final.docx" } }, 0, "" },
        { "the format as the following argument", { "a.docx", "b.docx" }, {},
          { "--convert-to", "pdf", "a.docx", "b.docx" }, "pdf",
          { { "a.pdf", "a.docx" }, { "b.pdf", "b.docx" } }, 0, "" },
        { "an extension and an output directory", { "in/a.docx" }, { "out" },
          { "--extension=odt", "--outdir", "out", "in/a.docx" }, "odt",
          { { "out/a.odt", "in/a.docx" } }, 0, "" },
        { "after a lone dash a dash starts a file", { "-x.doc" }, {}, { "-", "-x.doc" }, "txt",
          { { "-x.txt", "-x.doc" } }, 0, "" },
        { "unknown options are ignored", { "a.docx" }, {},
          { "--foo=bar", "--foo", "-x", "--", "-outdir=.", "a.docx" }, "txt",
          { { "a.txt", "a.docx" } }, 0, "" },
    };
    for (const ClientRun& run : runs)
        check(run);
}

TEST(ConvertClient, AFileThatFailsIsReportedWritesNothingAndFailsTheRun)
{
    const ClientRun runs[] = {
        { "a missing input", { "ok.docx" }, {}, { "missing.docx", "ok.docx" }, "txt",
          { { "ok.txt", "ok.docx" } }, 1, "Failed to write data: " },
        { "an answer other than 200", { "refused.docx", "ok.docx" }, {},
          { "refused.docx", "ok.docx" }, "txt", { { "ok.txt", "ok.docx" } }, 1,
          "Conversion of refused.docx refused: the server answered 400" },
        { "an answer cut short", { "cut.docx", "ok.docx" }, {}, { "cut.docx", "ok.docx" },
          "txt", { { "ok.txt", "ok.docx" } }, 1, "Cannot write the conversion of cut.docx" },
        { "an output directory that is not there", { "ok.docx" }, {},
          { "--outdir=none", "ok.docx" }, "txt", {}, 1, "Cannot write the conversion of ok.docx" },
        // Two workers never write one file.
        { "two inputs of one base name", { "a/r.docx", "b/r.docx" }, {}, { "a/r.docx", "b/r.docx" },
          "txt", { { "r.txt", "a/r.docx" } }, 1, "Refused b/r.docx" },
    };
    for (const ClientRun& run : runs)
        check(run);
}

TEST(ConvertClient, TheWorkerCountBoundsTheConnectionsAtOnce)
{
    struct Case
    {
        std::vector<std::string> options;
        unsigned workers;
    };
    const Case cases[] = {
        { {}, 4 },
        { { "--parallelism=4" }, 4 },
        { { "--parallelism=2x" }, 2 },
        { { "--parallelism=0" }, 1 },
        { { "--parallelism=-3" }, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.options));
        convert_stub::Server stub(c.workers);
        TempDir dir;
        std::vector<std::string> args = withServer(stub, c.options);
        std::set<std::string> expected;
        for (int i = 0; i < 10; ++i)
        {
            const std::string name = "f" + std::to_string(i);
            args.push_back(dir.write(name + ".docx", bytesOf(name)));
            expected.insert(name + ".docx");
            expected.insert(name + ".txt");
        }
        const ChildResult result = runProgram(program(), args, dir.path());
        EXPECT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ(10u, stub.requests().size());
        EXPECT_EQ(c.workers, stub.maxConcurrent());
        EXPECT_EQ(expected, filesBelow(dir.path()));
    }
}
