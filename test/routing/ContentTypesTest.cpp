/*
 * Looks up the media type for a table of file names through
 * ClientRequestDispatcher::getContentType(), where the last extension decides, letter case counts,
 * and application/octet-stream is the answer for a name without a known extension.
 */
#include <gtest/gtest.h>

#include "ClientRequestDispatcher.hpp"

// A dot in a directory name must not count: "/tmp/archive.odt/content" has no extension, while
// "/tmp/archive.odt/content.xlsx" is a spreadsheet. A name that is nothing but an extension,
// ".csv", does count, and similar spellings differ: "tiff" is known and "tif" is not.
TEST(ContentTypes, ByTheLastExtensionAsWritten)
{
    const struct
    {
        const char* name;
        const char* type;
    } cases[] = {
        { "report.pdf", "application/pdf" },
        { "REPORT.PDF", "application/octet-stream" },
        { "photo.jpg", "image/jpg" },
        { "photo.jpeg", "image/jpeg" },
        { "scan.tif", "application/octet-stream" },
        { "scan.tiff", "image/tiff" },
        { "diagram.vsd", "application/vnd.visio2013" },
        { "stencil.vss", "application/vnd.visio" },
        { "backup.tar.gz", "application/octet-stream" },
        { "README", "application/octet-stream" },
        { "trailing.", "application/octet-stream" },
        { "/tmp/archive.odt/content", "application/octet-stream" },
        { "/tmp/archive.odt/content.xlsx",
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { ".csv", "text/csv" },
        { "jail/tmp/user/docs/abc/Sheet 1.ods", "application/vnd.oasis.opendocument.spreadsheet" },
        { "slides.ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow" },
        { "old.602", "application/x-t602" },
        { "image.svg", "image/svg+xml" },
        { "legacy.dot", "application/msword" },
        { "legacy.xla", "application/vnd.ms-excel" },
        { "", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.type, ClientRequestDispatcher::getContentType(c.name)) << c.name;
}
