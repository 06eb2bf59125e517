// What an uploaded archive may hold before it is unpacked, read from the tools' listings.
#include <gtest/gtest.h>

#include "ArchiveCheck.hpp"

TEST(ArchiveCheck, NamesMustStayBelowTheDirectory)
{
    const struct
    {
        std::string name;
        std::string refused;
    } cases[] = {
        { "a.rpm", "" },          { "dir/a.rpm", "" },        { "./dir/", "" },
        { "a..b/c", "" },         { "..", "parent" },         { "../evil", "parent" },
        { "dir/../../x", "parent" }, { "dir/..", "parent" }, { "..\\evil", "parent" },
        { "/etc/x", "absolute" }, { "\\x", "absolute" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.refused, ArchiveCheck::refusedName(c.name)) << c.name;
}

TEST(ArchiveCheck, TarMembersMustBePlainFilesOrDirectories)
{
    const std::string good = "drw-r--r-- 0/0               0 1970-01-01 00:00 dir/\n"
                             "-rw-r--r-- 0/0               5 1970-01-01 00:00 dir/x.rpm\n"
                             "-rw-r--r-- 0/0               1 1970-01-01 00:00 a b.txt\n";
    EXPECT_EQ("", ArchiveCheck::checkTar("dir/\ndir/x.rpm\na b.txt\n", good));
    EXPECT_EQ("", ArchiveCheck::checkTar("", ""));

    const struct
    {
        std::string name;
        std::string longLine;
    } refused[] = {
        { "link", "lrw-r--r-- 0/0 0 1970-01-01 00:00 link -> /etc/passwd" },
        { "hard", "hrw-r--r-- 0/0 0 1970-01-01 00:00 hard link to dir/x.rpm" },
        { "fifo", "prw-r--r-- 0/0 0 1970-01-01 00:00 fifo" },
        { "../evil", "-rw-r--r-- 0/0 3 1970-01-01 00:00 ../evil" },
        { "/abs", "-rw-r--r-- 0/0 1 1970-01-01 00:00 /abs" },
        { "other", "-rw-r--r-- 0/0 1 1970-01-01 00:00 name" },
    };
    for (const auto& c : refused)
        EXPECT_NE("", ArchiveCheck::checkTar(c.name + '\n', c.longLine + '\n')) << c.name;
    // A warning line or a member missing from one listing.
    EXPECT_NE("", ArchiveCheck::checkTar("dir/\ndir/x.rpm\n", good));
}

TEST(ArchiveCheck, ZipMembersMustBePlainFilesOrDirectories)
{
    const std::string head = "Archive:  ./a.zip\nZip file size: 508 bytes, number of entries: 2\n";
    const std::string tail = "2 files, 20 bytes uncompressed, 20 bytes compressed:  0.0%\n";
    const std::string dir = "drwxrwxr-x  2.0 unx        0 b- stor 27-Jan-01 07:17 dir/\n";
    const auto list = [&](const std::string& second) { return head + dir + second + tail; };

    EXPECT_EQ("", ArchiveCheck::checkZip(
                      "dir/\ndir/x.rpm\n",
                      list("?rw-------  2.0 unx        5 b- stor 27-Jan-01 07:17 dir/x.rpm\n")));
    EXPECT_EQ("", ArchiveCheck::checkZip(
                      "dir/\nA.RPM\n", list("-rw-a--     2.0 fat        5 b- stor 27-Jan-01 07:17 A.RPM\n")));
    EXPECT_NE("", ArchiveCheck::checkZip(
                      "dir/\nlink\n",
                      list("lrwxrwxrwx  2.0 unx       11 b- stor 80-Jan-01 00:00 link\n")));
    EXPECT_NE("", ArchiveCheck::checkZip(
                      "dir/\n../evil\n",
                      list("?rw-------  2.0 unx        3 b- stor 27-Jan-01 07:17 ../evil\n")));
    // A member missing from the long list.
    EXPECT_NE("", ArchiveCheck::checkZip("dir/\nx\n", list("")));
}
