/*
 * Checks conversion between UTF-16 and the ANSI and UTF-8 code pages, then case mapping on ANSI
 * bytes. The tables compare whole results, including the number of replacement characters for
 * malformed input. The later checks use the Windows calling pattern, where a first call without a
 * buffer returns the size needed and a failure returns 0 with its reason in GetLastError.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"
#include "platform/kernel.h"

TEST(CodePage, AnsiEveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    std::u16string wide(256, u'\0');
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.data(), 256, wide.data(), 256), 256);
    struct Case {
        unsigned char byte;
        char16_t wide;
    };
    // The samples include the five bytes that Windows-1252 leaves undefined, 0x81, 0x8D, 0x8F,
    // 0x90 and 0x9D. They map to the control characters of the same value, which is what lets all
    // 256 bytes survive the round trip.
    const Case cases[] = {{0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D},
                          {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178},
                          {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0x00, 0x0000}, {0xFF, 0x00FF}};
    for (const Case& c : cases) EXPECT_EQ(wide[c.byte], c.wide) << int(c.byte);
    std::string back(256, '\0');
    // Starting at TRUE shows that the call clears the flag when no default character was needed.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), 256, back.data(), 256, nullptr, &used),
              256);
    EXPECT_EQ(back, all);
    EXPECT_FALSE(used);
}

TEST(CodePage, AnsiUnmappableBecomesQuestionMark) {
    const std::u16string text = u"a\u0100\u4E2D\U0001F600b";
    EXPECT_EQ(Utf16ToAnsi(text), "a????b");  // one per UTF-16 unit
    char buf[16];
    BOOL used = FALSE;
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buf, sizeof buf, nullptr, &used);
    // a, four question marks, b and the NUL make 7; the emoji counts twice because it is a
    // surrogate pair.
    EXPECT_EQ(n, 7);  // with the NUL
    EXPECT_STREQ(buf, "a????b");
    EXPECT_TRUE(used);
    const char star = '*';
    n = WideCharToMultiByte(CP_ACP, 0, u"\u0100", 1, buf, sizeof buf, &star, nullptr);
    EXPECT_EQ(std::string(buf, n), "*");
}

TEST(CodePage, Utf8AsOnWindows) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    const Case valid[] = {{"", u""},
                          {"abc", u"abc"},
                          {"\xC3\xA9", u"\u00E9"},
                          {"\xE2\x82\xAC", u"\u20AC"},
                          {"\xF0\x9F\x98\x80", u"\U0001F600"},
                          {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}};
    // Valid text must convert both ways. The malformed samples below go one way, since U+FFFD
    // would encode as EF BF BD and not as the original bytes.
    for (const Case& c : valid) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide);
        EXPECT_EQ(Utf16ToUtf8(c.wide), c.utf8);
    }
    const Case invalid[] = {
        {"\xFF", u"\uFFFD"},
        {"a\x80z", u"a\uFFFDz"},
        {"\xC3", u"\uFFFD"},                      // truncated
        {"\xE2\x82", u"\uFFFD"},                  // truncated: one replacement for the subpart
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    // A truncated but well-begun sequence becomes one replacement. In ED A0 80 the second byte is
    // already out of range after ED, so each of the three bytes is replaced separately.
    for (const Case& c : invalid) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xEF\xBF\xBD");

    // The two-call sizing pattern, -1 counting the NUL, and the error cases.
    int need = MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0);
    // h, the accented letter and the NUL make three units, although the source has four bytes with
    // its NUL.
    EXPECT_EQ(need, 3);
    std::u16string out(need, u'?');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, out.data(), need), 3);
    EXPECT_EQ(out, std::u16string(u"h\u00E9\0", 3));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out.data(), 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    // A source length of zero is an invalid argument, not a request for an empty result.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    BOOL used;
    // UTF-8 can encode any character, so asking whether a default was used is refused.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(42, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Four UTF-8 bytes for the emoji plus the NUL make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", -1, nullptr, 0, nullptr, nullptr), 5);
}

TEST(CodePage, AnsiCaseMapping) {
    // 0x8A pairs with 0x9A, and 0x9F with 0xFF, so a fixed offset of 0x20 would not do. 0xD7 is
    // the multiplication sign and has no case.
    char text[] = "Ab\xC9\x8A\x9F\xD7z";
    CharLowerBuffA(text, 7);
    EXPECT_STREQ(text, "ab\xE9\x9A\xFF\xD7z");
    CharUpperBuffA(text, 7);
    EXPECT_STREQ(text, "AB\xC9\x8A\x9F\xD7Z");
    EXPECT_EQ(lstrcmpiA("Type", "tYPE"), 0);
    // As raw bytes a (0x61) would sort after B (0x42); ignoring case puts it first.
    EXPECT_LT(lstrcmpiA("a", "B"), 0);
}
