#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <zlib.h>

#include "TextUtil.hpp"
#include "TraceFile.hpp"
#include "../support/Gunzip.hpp"
#include "../support/LogCapture.hpp"

namespace
{
namespace fs = std::filesystem;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

/// One expected record: its direction character, process field, session id and payload.
struct Record
{
    char c;
    std::string pid;
    std::string session;
    std::string payload;
};

/// True when text is exactly the records, in order, each with a time without leading zeros.
::testing::AssertionResult holdsRecords(const std::string& text, const std::vector<Record>& records)
{
    std::size_t pos = 0;
    const auto fail = [&](const std::string& why) {
        return ::testing::AssertionFailure()
               << why << " at offset " << pos << " of [" << text << "]";
    };
    const auto expect = [&](const std::string& literal) {
        if (text.compare(pos, literal.size(), literal) != 0)
            return false;
        pos += literal.size();
        return true;
    };
    for (const Record& record : records)
    {
        const std::string c(1, record.c);
        if (!expect(c))
            return fail("no record start '" + c + "'");
        expect("-");
        const std::size_t digits = text.find_first_not_of("0123456789", pos);
        if (digits == std::string::npos || digits == pos || (text[pos] == '0' && digits > pos + 1))
            return fail("bad time");
        pos = digits;
        if (!expect(c + record.pid + c + record.session + c + record.payload + "\n"))
            return fail("record differs from [" + record.payload.substr(0, 80) + "]");
    }
    if (pos != text.size())
        return fail("trailing bytes");
    return ::testing::AssertionSuccess();
}

class TraceFileTest : public ::testing::Test
{
protected:
    void SetUp() override { _dir = Util::createRandomTmpDir(); }
    void TearDown() override { fs::remove_all(_dir); }

    std::string path(const std::string& name) const { return _dir + '/' + name; }

    std::string _dir;
};

TEST_F(TraceFileTest, TimeStampGoesInPlaceOfTheFirstPercent)
{
    const std::string Stamp = "[0-9]{8}_[0-9]{2}-[0-9]{2}-[0-9]{2}";
    const struct
    {
        std::string path;
        std::string expected; // a pattern
        bool logged;
    } cases[] = {
        { "/var/log/trace.txt", "/var/log/trace\\.txt", false },
        { "/var/log/trace-%.txt", "/var/log/trace-" + Stamp + "\\.txt", true },
        { "/t/a%b%c", "/t/a" + Stamp + "b%c", true },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.path);
        LogCapture log;
        const std::string result = TraceFileWriter::processPath(test.path);
        EXPECT_TRUE(std::regex_match(result, std::regex(test.expected))) << result;
        EXPECT_EQ(test.logged,
                  !log.find("Command trace dumping enabled to file: " + result).empty());
    }
}

TEST_F(TraceFileTest, RecordsHaveTheirDirectionTimeProcessAndSession)
{
    const std::string file = path("trace.txt");
    {
        TraceFileWriter writer(file, true, false, false, {});
        writer.writeIncoming("J", "42", "status");
        writer.writeOutgoing("J", "42", "statusindicator: 1");
        writer.writeEvent("J", "0", "two\nlines");
        // Events are written through, with what came before them.
        EXPECT_TRUE(holdsRecords(readFile(file), { { '>', "J", "42", "status" },
                                                   { '<', "J", "42", "statusindicator: 1" },
                                                   { '~', "J", "0", "two\nlines" } }));
        writer.newSession("J", "43", "file:///docs/a.odt", "/jail/a.odt");
        writer.endSession("J", "43", "file:///docs/a.odt");
    }
    EXPECT_TRUE(holdsRecords(readFile(file),
                             { { '>', "J", "42", "status" },
                               { '<', "J", "42", "statusindicator: 1" },
                               { '~', "J", "0", "two\nlines" },
                               { '~', "J", "43", "NewSession: file:///docs/a.odt" },
                               { '~', "J", "43", "EndSession: file:///docs/a.odt" } }));
}

TEST_F(TraceFileTest, OutgoingMessagesOnlyWhenRecorded)
{
    const std::string file = path("trace.txt");
    {
        // The filter would let it pass; the switch decides first.
        TraceFileWriter writer(file, false, false, false, {});
        writer.writeOutgoing("J", "1", "invalidatetiles: EMPTY");
        writer.writeIncoming("J", "1", "ping");
    }
    EXPECT_TRUE(holdsRecords(readFile(file), { { '>', "J", "1", "ping" } }));
}

TEST_F(TraceFileTest, FiltersDropWholeMatchesOnly)
{
    const std::string file = path("trace.txt");
    {
        TraceFileWriter writer(file, true, false, false, { "tile.*", "ping", "([" });
        for (const char* message : { "tile nviewid=0", "TILEcombine part=0", "status tile",
                                     "ping", "ping 2", "([", "(" })
        {
            writer.writeIncoming("J", "1", message);
            writer.writeOutgoing("J", "1", message);
        }
    }
    EXPECT_TRUE(holdsRecords(readFile(file), { { '>', "J", "1", "status tile" },
                                               { '<', "J", "1", "status tile" },
                                               { '>', "J", "1", "ping 2" },
                                               { '<', "J", "1", "ping 2" },
                                               { '>', "J", "1", "(" },
                                               { '<', "J", "1", "(" } }));
}

TEST_F(TraceFileTest, CompressedTraceIsOneGzipStreamOfTheRecords)
{
    const std::string file = path("trace.gz");
    {
        TraceFileWriter writer(file, true, true, false, {});
        writer.writeIncoming("J", "42", "status");
        writer.writeEvent("J", "42", "event");
        // An event reaches the file at once, already in gzip form.
        EXPECT_EQ(0, readFile(file).compare(0, 2, "\x1f\x8b"));
        writer.writeOutgoing("J", "42", std::string(100000, 'x'));
    }
    const std::optional<std::string> content = gunzip(readFile(file));
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(holdsRecords(*content, { { '>', "J", "42", "status" },
                                         { '~', "J", "42", "event" },
                                         { '<', "J", "42", std::string(100000, 'x') } }));
}

TEST_F(TraceFileTest, CompressedTraceWithoutRecordsIsStillValid)
{
    const std::string file = path("trace.gz");
    {
        TraceFileWriter writer(file, false, true, false, { ".*" });
        writer.writeIncoming("J", "1", "filtered away");
    }
    const std::optional<std::string> content = gunzip(readFile(file));
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ("", *content);
}

TEST_F(TraceFileTest, FileIsPrivateToTheServerUser)
{
    const mode_t oldMask = ::umask(0);
    const std::string fresh = path("fresh.txt");
    const std::string existing = path("existing.txt");
    writeFile(existing, "old content\n");
    ::chmod(existing.c_str(), 0644);
    {
        TraceFileWriter a(fresh, false, false, false, {});
        TraceFileWriter b(existing, false, false, false, {});
    }
    ::umask(oldMask);

    for (const std::string& file : { fresh, existing })
    {
        SCOPED_TRACE(file);
        struct stat st;
        ASSERT_EQ(0, ::stat(file.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ("", readFile(file));
    }
}

TEST_F(TraceFileTest, FileThatCannotBeOpenedIsAnError)
{
    LogCapture log;
    const std::string file = path("missing/trace.txt");
    EXPECT_THROW(TraceFileWriter(file, false, false, false, {}), Poco::FileException);
    EXPECT_FALSE(log.find("Cannot open the command trace file [" + file + "]").empty());
}

TEST_F(TraceFileTest, PasswordsAndTokensAreNotWrittenInClear)
{
    const std::string file = path("trace.txt");
    std::string encoded;
    Poco::URI::encode("https://host/wopi/files/1?access_token=SECRET&permission=edit",
                      ":/?#[]@!$&'()*+,;=", encoded);
    {
        TraceFileWriter writer(file, true, false, false, {});
        writer.writeIncoming("J", "1", "loadwithpassword password=hunter2 url=" + encoded);
        writer.newSession("J", "1", "https://host/wopi/files/1?access_token=SECRET", "/jail/1");
        writer.writeOutgoing("J", "1", "load url=" + encoded + " password=other");
    }
    const std::string text = readFile(file);
    EXPECT_EQ(std::string::npos, text.find("hunter2"));
    EXPECT_EQ(std::string::npos, text.find("SECRET"));
    EXPECT_EQ(std::string::npos, text.find("other"));
    EXPECT_NE(std::string::npos,
              text.find("NewSession: https://host/wopi/files/1?access_token=\n"));
}

TEST_F(TraceFileTest, RecordsOfManyThreadsStayWhole)
{
    const std::string file = path("trace.txt");
    constexpr int Threads = 4;
    constexpr int PerThread = 200;
    {
        TraceFileWriter writer(file, false, false, false, {});
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < PerThread; ++i)
                    writer.writeIncoming("J", std::to_string(t), std::string(300, 'a' + t));
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    std::istringstream lines(readFile(file));
    std::string line;
    int count = 0;
    const std::regex record(">-?[0-9]+>J>([0-3])>([a-d])\\2{299}");
    while (std::getline(lines, line))
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, record)) << line;
        EXPECT_EQ('a' + std::stoi(match[1]), match[2].str()[0]);
        ++count;
    }
    EXPECT_EQ(Threads * PerThread, count);
}

class TraceSnapshotTest : public TraceFileTest
{
protected:
    void SetUp() override
    {
        TraceFileTest::SetUp();
        fs::create_directories(path("jail"));
        _local = path("jail/report.odt");
        writeFile(_local, "document bytes");
        Poco::URI::encode(DocUri, ":/?#[]@!$&'()*+,;=", _encodedUri);
    }

    /// The snapshot copies beside the trace file.
    std::vector<std::string> snapshots() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(_dir))
        {
            const std::string name = entry.path().filename().string();
            if (name.rfind("report_", 0) == 0)
                names.push_back(entry.path().string());
        }
        return names;
    }

    static constexpr const char* DocUri = "https://host/wopi/files/42";
    std::string _local;
    std::string _encodedUri;
};

TEST_F(TraceSnapshotTest, SessionsOfOneDocumentShareOneCopy)
{
    const std::string file = path("trace.txt");
    TraceFileWriter writer(file, false, false, true, {});
    writer.newSession("J", "1", _encodedUri, _local);
    writer.newSession("J", "2", _encodedUri, _local);

    const std::vector<std::string> copies = snapshots();
    ASSERT_EQ(1u, copies.size());
    EXPECT_TRUE(std::regex_match(
        copies[0], std::regex(".*/report_[0-9]{8}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.odt")));
    EXPECT_EQ("document bytes", readFile(copies[0]));
    const std::string snapshotUrl = "file://" + copies[0];

    const std::string load = "load url=" + _encodedUri + " lang=en\nsecond line";
    writer.writeIncoming("J", "1", load);
    writer.endSession("J", "1", DocUri);
    // One session still uses the copy.
    writer.writeIncoming("J", "2", load);
    writer.endSession("J", "2", DocUri);
    // Now the mapping is gone; the copy stays on disk.
    writer.writeIncoming("J", "3", load);
    writer.writeEvent("J", "0", "done");
    EXPECT_EQ(1u, snapshots().size());

    EXPECT_TRUE(holdsRecords(readFile(file),
                             { { '~', "J", "1", "NewSession: " + snapshotUrl },
                               { '~', "J", "2", "NewSession: " + snapshotUrl },
                               { '>', "J", "1", "load url=" + snapshotUrl + " lang=en " },
                               { '~', "J", "1", "EndSession: " + snapshotUrl },
                               { '>', "J", "2", "load url=" + snapshotUrl + " lang=en " },
                               { '~', "J", "2", "EndSession: " + snapshotUrl },
                               { '>', "J", "3", load },
                               { '~', "J", "0", "done" } }));
}

TEST_F(TraceSnapshotTest, EndOfASessionOpenedWithAnEncodedUriReleasesTheSnapshot)
{
    const std::string file = path("trace.txt");
    TraceFileWriter writer(file, false, false, true, {});
    writer.newSession("J", "1", _encodedUri, _local);
    writer.endSession("J", "1", _encodedUri);
    const std::string snapshotUrl = "file://" + snapshots().at(0);

    // The mapping is gone: a load is recorded as sent.
    const std::string load = "load url=" + _encodedUri;
    writer.writeIncoming("J", "2", load);
    writer.writeEvent("J", "0", "done");
    EXPECT_TRUE(holdsRecords(readFile(file),
                             { { '~', "J", "1", "NewSession: " + snapshotUrl },
                               { '~', "J", "1", "EndSession: " + snapshotUrl },
                               { '>', "J", "2", load },
                               { '~', "J", "0", "done" } }));
}

TEST_F(TraceSnapshotTest, FailedCopyRecordsNothing)
{
    const std::string file = path("trace.txt");
    TraceFileWriter writer(file, false, false, true, {});
    EXPECT_THROW(writer.newSession("J", "1", _encodedUri, path("jail/missing.odt")),
                 std::runtime_error);
    EXPECT_TRUE(snapshots().empty());

    // The session goes on untraced for that record, later ones are written unchanged.
    const std::string load = "load url=" + _encodedUri;
    writer.writeIncoming("J", "1", load);
    writer.writeEvent("J", "1", "after");
    EXPECT_TRUE(holdsRecords(readFile(file),
                             { { '>', "J", "1", load }, { '~', "J", "1", "after" } }));
}

TEST_F(TraceSnapshotTest, LoadWithAMalformedUrlIsRecordedAsSent)
{
    const std::string file = path("trace.txt");
    TraceFileWriter writer(file, false, false, true, {});
    writer.newSession("J", "1", _encodedUri, _local);
    EXPECT_NO_THROW(writer.writeIncoming("J", "1", "load url=%zz%"));
    writer.writeEvent("J", "1", "after");
    const std::string text = readFile(file);
    EXPECT_NE(std::string::npos, text.find(">J>1>load url=%zz%\n"));
}
} // namespace
