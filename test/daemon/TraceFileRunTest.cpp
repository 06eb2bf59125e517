/*
 * Runs the built daemon with tracing configured and judges it from outside, by its trace file, its
 * stderr and its exit code. One test follows a trace from start to an orderly shutdown and unpacks
 * it with gunzip; the other expects the start to end when the trace file cannot be created.
 */
#include <sys/stat.h>
#include <zlib.h>

#include "DaemonFixture.hpp"

namespace
{
class TraceFileRunTest : public DaemonFixture
{
};

/// True when the bytes are one or more complete gzip members; their text in out.
bool gunzip(const std::string& data, std::string& out)
{
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own format.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buffer[4096];
    int rc = Z_OK;
    while (rc != Z_STREAM_END)
    {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        // Truncated input ends here: with nothing left to read, inflate reports Z_BUF_ERROR
        // instead of looping forever.
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buffer, sizeof(buffer) - zs.avail_out);
    }
    inflateEnd(&zs);
    // Reaching the stream's end means that the trailer's checksum and length matched.
    return rc == Z_STREAM_END && zs.avail_in == 0;
}
} // namespace

TEST_F(TraceFileRunTest, EnabledTraceIsAPrivateCompleteGzipStreamAfterShutdown)
{
    const std::string tracePath = dir() / "trace.gz";
    const std::string config = writeConfig("<trace enable=\"true\"><path compress=\"true\">"
                                           + tracePath + "</path></trace>");
    auto daemon = start(arguments(
        config, { "--disable-ssl", "--port=" + std::to_string(daemon_test::freePort()) }));
    ASSERT_TRUE(daemon->waitForStderr("Quilixwsd version details")) << daemon->stderrText();

    struct stat st;
    ASSERT_EQ(0, ::stat(tracePath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // The file is read after the exit, since the gzip trailer is written when the stream is
    // closed.
    daemon->signal(SIGTERM);
    EXPECT_EQ(0, daemon->waitExit()) << daemon->stderrText();

    std::string text;
    EXPECT_TRUE(gunzip(daemon_test::slurp(tracePath), text));
}

TEST_F(TraceFileRunTest, TraceFileThatCannotBeMadeStopsStartUp)
{
    // The parent directories do not exist, so opening the file fails whatever rights the test's
    // user has.
    const std::string config
        = writeConfig("<trace enable=\"true\"><path compress=\"false\">" + dir().path()
                      + "/no/such/dir/trace.txt</path></trace>");
    std::string err;
    EXPECT_EQ(70, run(arguments(config, { "--disable-ssl" }), err)) << err;
    EXPECT_NE(std::string::npos, err.find("trace")) << err;
    EXPECT_EQ(std::string::npos, err.find("Ready to accept connections"));
}
