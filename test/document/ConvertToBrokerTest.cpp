// The conversion broker's own parts: the kit's save request, the count of conversions and the
// removal of the upload.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../support/LogCapture.hpp"
#include "../support/TempDir.hpp"
#include "ConvertToBroker.hpp"

namespace fs = std::filesystem;

// Only the file name of the upload survives. Its directory gives way to /tmp/user/docs, with the
// jail's path in front when there is one.
TEST(ConvertToBrokerTest, TheSaveRequestNamesTheOutputInTheDocumentsDirectory)
{
    struct Case
    {
        const char* upload;
        const char* format;
        const char* options;
        const char* jailPrefix;
        const char* request;
    };
    // Only the part after the last dot is replaced, so two.dots.xlsx becomes two.dots.pdf, and a
    // name without a dot gets the extension appended. The blank in "my file" is written as %20,
    // since a blank separates the arguments of the request. Empty options still leave "options="
    // at the end.
    const Case cases[] = {
        { "/tmp/convert-to/ab12/report.docx", "pdf", "", "",
          "saveas url=file:///tmp/user/docs/report.pdf format=pdf options=" },
        { "/tmp/convert-to/ab12/report.docx", "pdf", "", "/jails/j1",
          "saveas url=file:///jails/j1/tmp/user/docs/report.pdf format=pdf options=" },
        { "/tmp/convert-to/ab12/noextension", "odt", "", "",
          "saveas url=file:///tmp/user/docs/noextension.odt format=odt options=" },
        { "/tmp/convert-to/ab12/two.dots.xlsx", "pdf", ",FullSheetPreview=trueFULLSHEETPREVEND",
          "", "saveas url=file:///tmp/user/docs/two.dots.pdf format=pdf "
              "options=,FullSheetPreview=trueFULLSHEETPREVEND" },
        { "/tmp/convert-to/ab12/my file.odt", "pdf", "", "",
          "saveas url=file:///tmp/user/docs/my%20file.pdf format=pdf options=" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.upload);
        Poco::URI uri;
        uri.setPath(c.upload);
        EXPECT_EQ(c.request,
                  ConversionBroker::saveAsRequest(uri, c.format, c.options, c.jailPrefix));
    }
}

TEST(ConvertToBrokerTest, TheUploadGoesAndTheCountDropsExactlyOnce)
{
    TempDir dir;
    const std::string upload = dir.write("convert-to/ab12/in.docx", "bytes");
    // The count is shared by all conversion brokers, so the test measures against its starting
    // value.
    const std::size_t before = ConvertToBroker::getInstanceCount();
    Poco::URI uri;
    uri.setPath(upload);
    {
        auto broker = std::make_shared<ConvertToBroker>(upload, uri, "key-once", "pdf", "");
        EXPECT_EQ(before + 1, ConvertToBroker::getInstanceCount());
        EXPECT_EQ(DocumentBroker::ChildType::Batch, broker->getChildType());

        // Removes the upload and the directory made for it, but not the parent, which other
        // conversions use too.
        broker->dispose();
        EXPECT_EQ(before, ConvertToBroker::getInstanceCount());
        EXPECT_FALSE(fs::exists(dir / "convert-to/ab12"));
        EXPECT_TRUE(fs::exists(dir / "convert-to"));

        // Disposing again must change nothing. A second decrement would make the count too low for
        // as long as the process runs.
        broker->dispose();
        EXPECT_EQ(before, ConvertToBroker::getInstanceCount());
    }
    // The destructor has run by now and must not count the disposed broker again.
    EXPECT_EQ(before, ConvertToBroker::getInstanceCount());

    // Never disposed: the end of the broker does it.
    const std::string second = dir.write("convert-to/cd34/in.docx", "bytes");
    uri.setPath(second);
    {
        auto broker = std::make_shared<ConvertToBroker>(second, uri, "key-end", "pdf", "");
        EXPECT_EQ(before + 1, ConvertToBroker::getInstanceCount());
    }
    EXPECT_EQ(before, ConvertToBroker::getInstanceCount());
    EXPECT_FALSE(fs::exists(dir / "convert-to/cd34"));
}

TEST(ConvertToBrokerTest, RemovingAnUploadLeavesADirectoryThatHoldsMore)
{
    TempDir dir;
    const std::string upload = dir.write("up/in.docx", "bytes");
    // A second file keeps the directory from being empty, so only the upload itself may be
    // removed.
    dir.write("up/other.txt", "stays");
    ConversionBroker::removeFile(upload);
    EXPECT_FALSE(fs::exists(upload));
    EXPECT_TRUE(fs::exists(dir / "up/other.txt"));

    LogCapture log;
    // An empty path means there is nothing to remove and is passed over without an error, whereas
    // a missing file is logged but does not throw.
    ConversionBroker::removeFile("");
    EXPECT_FALSE(log.contains("Error while removing conversion temporary"));
    ConversionBroker::removeFile(dir / "missing/in.docx");
    EXPECT_TRUE(log.contains("Error while removing conversion temporary"));
}
