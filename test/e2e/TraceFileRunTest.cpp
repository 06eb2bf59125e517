/*
 * Runs the daemon with tracing switched on in its config and checks the trace file's mode and
 * contents, or the refusal to start when the file can't be created.
 */
#include <sys/stat.h>
#include <zlib.h>

#include "../support/Gunzip.hpp"
#include "DaemonFixture.hpp"

namespace
{
class TraceFileRunTest : public DaemonFixture
{
};
} // namespace

TEST_F(TraceFileRunTest, EnabledTraceIsAPrivateCompleteGzipStreamAfterShutdown)
{
    const std::string tracePath = dir() / "trace.gz";
    const std::string config = writeConfig("<trace enable=\"true\"><path compress=\"true\">"
                                           + tracePath + "</path></trace>");
    auto daemon = start(arguments(
        config, { "--disable-ssl", "--port=" + std::to_string(daemon_test::freePort()) }));
    // The file is examined only after this line appears, since start returns while the daemon is
    // still running.
    ASSERT_TRUE(daemon->waitForStderr("Quilixwsd version details")) << daemon->stderrText();

    struct stat st;
    ASSERT_EQ(0, ::stat(tracePath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    daemon->signal(SIGTERM);
    EXPECT_EQ(0, daemon->waitExit()) << daemon->stderrText();

    // A gzip stream gets its trailer only when it is finished, so the file is unpacked after the
    // daemon has exited.
    EXPECT_TRUE(gunzip(daemon_test::slurp(tracePath)).has_value());
}

TEST_F(TraceFileRunTest, TraceFileThatCannotBeMadeStopsStartUp)
{
    // The directories above trace.txt don't exist, so opening the file fails.
    const std::string config
        = writeConfig("<trace enable=\"true\"><path compress=\"false\">" + dir().path()
                      + "/no/such/dir/trace.txt</path></trace>");
    std::string err;
    EXPECT_EQ(70, run(arguments(config, { "--disable-ssl" }), err)) << err;
    EXPECT_NE(std::string::npos, err.find("trace")) << err;
    EXPECT_EQ(std::string::npos, err.find("Ready to accept connections"));
}
