#include "ftp/TransferCommands.h"

#include <gtest/gtest.h>

namespace {

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

TEST(TransferCommands, RemotePathSplitsAtItsLastSeparator) {
    const std::u16string longName(256, u'n');
    const std::u16string longDir = u"/" + std::u16string(255, u'd') + u"/";
    struct Case {
        std::u16string path;
        bool ok;
        const char* dir;
        const char* file;
    } cases[] = {
        {u"/pub/a.zip", true, "/pub/", "a.zip"},
        {u"/pub/", true, "/pub/", ""},
        {u"a.zip", true, "", "a.zip"},
        {u"", true, "", ""},
        {u"pub\\sub/README", true, "pub/sub/", "README"},
        // A colon is part of a remote name, never a drive.
        {u"c:/x/a:b", true, "c:/x/", "a:b"},
        {u"/x/" + longName, false, "", ""},
        {u"/x/a." + longName, false, "", ""},
        {longDir + u"f", false, "", ""},
        {u"/x/" + std::u16string(255, u'n') + u"." + std::u16string(254, u'e'), true, "/x/",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path).substr(0, 40));
        std::u16string dir = u"old", file = u"old";
        ASSERT_EQ(SplitRemotePath(c.path, &dir, &file), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(Narrow(dir), c.dir);
        if (c.file) {
            EXPECT_EQ(Narrow(file), c.file);
        }
    }
}

TEST(TransferCommands, SizeReplyGivesTheSizeOrUnknown) {
    struct Case {
        const char* reply;
        bool known;
        LONGLONG size;
    } cases[] = {
        {"213 1048576", true, 1048576},
        {"213   0\r\n", true, 0},
        {"213 9223372036854775807", true, 9223372036854775807LL},
        {"213 9223372036854775808", false, 0},
        {"213 99999999999999999999999", false, 0},
        {"213 ", false, 0},
        {"213 unknown", false, 0},
        {"213", false, 0},
        {"", false, 0},
        {"213 12abc", true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        LONGLONG size = -7;
        ASSERT_EQ(ParseSizeReply(c.reply, &size), c.known);
        EXPECT_EQ(size, c.known ? c.size : -7);
    }
}

TEST(TransferCommands, CommandByOperationAndDirectory) {
    using K = TransferKind;
    struct Case {
        TransferCommandInput in;
        const char* command;
    } cases[] = {
        {{K::Get, false, false, u"", false, u"", u"", u"/pub/a.zip"}, "RETR /pub/a.zip"},
        {{K::Get, false, false, u"", false, u"/pub/", u"a.zip", u"/pub/a.zip"}, "RETR a.zip"},
        // The whole path was a directory and LocalPath's name is fetched from it.
        {{K::Get, false, false, u"", false, u"/pub/a.zip", u"b.zip", u"/pub/a.zip"}, "RETR b.zip"},
        {{K::Get, false, false, u"", false, u"/pub/", u"", u"/pub/a.zip"}, "RETR /pub/a.zip"},
        {{K::Put, false, false, u"", false, u"", u"", u"b.txt"}, "STOR b.txt"},
        {{K::Put, false, false, u"", true, u"/in/", u"b.txt", u"/in/b.txt"}, "APPE b.txt"},
        {{K::Listing, false, true, u"-al", false, u"/pub", u"", u"/pub"}, "MLSD -al"},
        {{K::Listing, false, false, u"-al", false, u"", u"", u"/pub"}, "LIST -al /pub"},
        {{K::Listing, false, false, u"", false, u"", u"", u""}, "LIST"},
        {{K::Listing, true, true, u"-al", false, u"", u"", u""}, "NLST"},
        {{K::Listing, true, false, u"-al", false, u"", u"", u"/pub"}, "NLST /pub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Narrow(TransferCommand(c.in)), c.command);
    }
}

}  // namespace
