#include <gtest/gtest.h>

#include "TraceFile.hpp"
#include "ZORVWSD.hpp"
#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"

TEST(TraceEntryPointsTest, WithoutAWriterNothingHappens)
{
    ZORVWSD::TraceDumper.reset();
    ZORVWSD::dumpIncomingTrace("jail", "1", "load url=file:///a.odt");
    ZORVWSD::dumpOutgoingTrace("jail", "1", "status:");
    ZORVWSD::dumpEventTrace("jail", "1", "event");
    ZORVWSD::dumpNewSessionTrace("jail", "1", "file:///a.odt", "/nonexistent/a.odt");
    ZORVWSD::dumpEndSessionTrace("jail", "1", "file:///a.odt");
    EXPECT_FALSE(ZORVWSD::TraceDumper);
}

TEST(TraceEntryPointsTest, FailedSnapshotIsAWarningAndTheSessionGoesOnTraced)
{
    TempDir dir;
    const std::string path = dir / "trace.txt";
    ZORVWSD::TraceDumper = std::make_unique<TraceFileWriter>(path, true, false, true,
                                                             std::vector<std::string>());
    LogCapture log;

    ZORVWSD::dumpNewSessionTrace("jail", "7", "file:///docs/a.odt", dir / "missing.odt");
    ZORVWSD::dumpIncomingTrace("jail", "7", "key type=input char=97");
    ZORVWSD::dumpOutgoingTrace("jail", "7", "invalidatetiles: EMPTY");
    ZORVWSD::dumpEndSessionTrace("jail", "7", "file:///docs/a.odt");
    ZORVWSD::TraceDumper.reset();

    EXPECT_EQ(1u, log.countLevel("WRN", "Exception in tracer newSession: ")) << log.all();
    const std::string trace = readFile(path);
    EXPECT_EQ(std::string::npos, trace.find("NewSession: ")) << trace;
    EXPECT_NE(std::string::npos, trace.find(">jail>7>key type=input char=97\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("<jail<7<invalidatetiles: EMPTY\n")) << trace;
    EXPECT_NE(std::string::npos, trace.find("~jail~7~EndSession: file:///docs/a.odt\n")) << trace;
}
