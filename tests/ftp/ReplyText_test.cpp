/*
 * Turns raw server replies into text through three functions and compares the results as narrow
 * strings. The banner form keeps the text of the lines and closes with a blank one. The failure
 * form stops after the first line. The SITE form takes a wide string and adds no line end after
 * the last line.
 */
#include "ftp/ReplyText.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ControlChannelFixture.h"

namespace {

using zev::test::Narrow;

CByteBuffer Buffer(const std::string& bytes) {
    CByteBuffer b;
    b.Append(bytes.data(), static_cast<DWORD>(bytes.size()));
    return b;
}

// A line without a code loses one leading space, so "  indented" becomes " indented". A bare "220"
// still gives an empty line and the closing blank one.
TEST(ReplyText, Banner) {
    struct Case {
        const char* reply;
        const char* banner;
    } cases[] = {
        {"220 Welcome\n", "Welcome\r\n\r\n"},
        {"220-Line one\r\n220-Line two\r\n220 Last\n", "Line one\r\nLine two\r\nLast\r\n\r\n"},
        {"220-First\r\n  indented\r\n220 End\r\n", "First\r\n indented\r\nEnd\r\n\r\n"},
        {"220\n", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(FtpBannerText(Buffer(c.reply))), c.banner) << c.reply;
    }
}

TEST(ReplyText, FailureTextOfAReply) {
    struct Case {
        const char* reply;
        const char* text;
    } cases[] = {
        {"550 No such file\r\n", "No such file"},
        {"550-First line\r\n550 Last\r\n", "First line"},
        {"550\r\n", ""},
        {"550\n", ""},
        {"550", ""},
        {"550 \xE4\n", "\xC3\xA4"},  // the ANSI code page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(FtpReplyErrorText(Buffer(c.reply))), c.text) << c.reply;
    }
}

// Empty lines inside the reply are dropped: "A", nothing, "B" gives two lines.
TEST(ReplyText, SiteReply) {
    struct Case {
        const char16_t* reply;
        const char* text;
    } cases[] = {
        {u"200-First\r\n second\r\n200 Done", "First\r\nsecond\r\nDone"},
        {u"214 Help", "Help"},
        {u"200", "200"},
        {u"200 ", "200 "},  // four characters stay whole
        {u"200-A\r\n\r\n200 B", "A\r\nB"},
    };
    for (const Case& c : cases) {
        CComBSTR reply(c.reply);
        EXPECT_EQ(Narrow(FtpSiteReplyText(reply)), c.text);
    }
}

}  // namespace
