/*
 * Exercises four groups of text helpers with fixed inputs: reading a reply code, cutting a string
 * at a separator, writing an IPv6 address and changing path separators. Splitting and separator
 * changes work in place, so those cases pass writable arrays instead of literals. The tests share
 * no state and can run in any order.
 */
#include "component/TextHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace {

// Zero doubles as the answer for unreadable text, so "000 x" and "22" give the same result. A
// leading blank is not skipped.
TEST(ParseReplyCode, ThreeLeadingDigitsOnly) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"226 Transfer complete", 226},
                 {"230-Welcome", 230},
                 {"999", 999},
                 {"000 x", 0},
                 {"22", 0},
                 {"2a6 x", 0},
                 {"", 0},
                 {" 226", 0}};
    for (auto& c : cases) EXPECT_EQ(ParseReplyCode(c.text), c.code) << c.text;
    EXPECT_EQ(ParseReplyCode(nullptr), 0);
}

TEST(SplitAtChar, FieldsAndLimits) {
    char text[] = "192,168,1,2,4,1";
    // Receives start offsets into the text, not pointers; the last argument caps how many are
    // written.
    int off[8];
    ASSERT_EQ(SplitAtChar(',', text, off, 6), 6);
    EXPECT_STREQ(text + off[0], "192");
    EXPECT_STREQ(text + off[5], "1");

    char limited[] = "192,168,1,2,4,1";
    ASSERT_EQ(SplitAtChar(',', limited, off, 4), 4);
    EXPECT_STREQ(limited + off[3], "2,4,1");  // the rest stays unread

    char empty[] = "";
    ASSERT_EQ(SplitAtChar(',', empty, off, 4), 1);
    EXPECT_STREQ(empty + off[0], "");

    char doubled[] = "a,,b";
    ASSERT_EQ(SplitAtChar(',', doubled, off, 8), 3);
    EXPECT_STREQ(doubled + off[1], "");
    EXPECT_STREQ(doubled + off[2], "b");
}

// The longest run of zero groups becomes "::", the first one on a tie, and a single zero group
// stays "0".
TEST(FormatIPv6, Rfc5952Form) {
    struct Case {
        WORD g[8];
        const char* text;
    } cases[] = {
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 4, 0, 0, 0, 8}, "1:0:0:4::8"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
        {{1, 0, 3, 4, 5, 6, 7, 8}, "1:0:3:4:5:6:7:8"},
        {{1, 0, 0, 4, 5, 0, 0, 8}, "1::4:5:0:0:8"},
        {{0xfe80, 0, 0, 0, 0xABCD, 0, 0, 0}, "fe80::abcd:0:0:0"},
        {{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
    };
    for (auto& c : cases) {
        WORD net[8];
        for (int i = 0; i < 8; ++i) net[i] = htons(c.g[i]);
        // Eight groups of four digits, seven colons and the terminator make 40.
        char out[40];
        FormatIPv6(net, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(PathSeparators, ServerPathsUseSlashes) {
    char host[] = "dir\\sub\\file.txt";
    ToSlashes(host);
    EXPECT_STREQ(host, "dir/sub/file.txt");
    char server[] = "/pub/a/b";
    ToBackslashes(server);
    EXPECT_EQ(std::string(server), std::string("/pub/a/b"));  // "/" is the local separator

    // The explicit length carries the text past its embedded zero, so the second separator must
    // change too.
    CComBSTR wide(std::u16string_view(u"a\\b\0c\\d", 7));
    BstrToSlashes(wide);
    EXPECT_EQ(wide.View(), std::u16string_view(u"a/b\0c/d", 7));
    SlashesToBackslashes(wide);
    EXPECT_EQ(wide.View(), std::u16string_view(u"a/b\0c/d", 7));
    BstrToSlashes(nullptr);
}

}  // namespace
