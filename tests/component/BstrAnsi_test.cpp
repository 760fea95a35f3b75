/*
 * Checks how CBstrAnsi converts between UTF-16, UTF-8 and ANSI, keeps a password scrambled, and
 * tells null from empty text. The password test goes through StoreAndRecover, which stores rotated
 * text in one value and reads it back, while another test tries the rotation on all 256 byte
 * values. Some output counts are preset to odd numbers, so that a stale count cannot pass for a
 * result.
 */
#include "component/BstrAnsi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(const char* p, DWORD n) {
    return std::string(p, n);
}

// The password path of the Password property: stored scrambled, recovered on use.
std::string StoreAndRecover(CBstrAnsi& password, const std::u16string& plain) {
    CBstrAnsi host(plain.c_str());
    DWORD n = 0;
    const char* utf8 = host.ToUtf8(&n);
    password.AssignUtf8Rotated(utf8, n);
    // Comes after the assignment, which still reads the text that host handed out.
    host.WipeNarrow();
    DWORD m = 0;
    const char* recovered = password.ToUtf8Rotated(&m);
    // Copied before WipeNarrow, since the pointer belongs to password.
    std::string out(recovered, m);
    password.WipeNarrow();
    return out;
}

}  // namespace

TEST(BstrAnsi, PasswordRoundTripsScrambled) {
    struct Case {
        const char* name;
        std::u16string plain;
        const char* utf8;
        bool changedInMemory;
    };
    // The "9" stands in a literal of its own because a hex escape would otherwise take it in as a
    // further digit.
    const Case cases[] = {
        {"ascii", u"Secret123", "Secret123", true},
        {"latin", u"P\u00e4sswort\u00df9",
         "P\xc3\xa4sswort\xc3\x9f"
         "9",
         true},
        {"cjk and emoji", u"\u5bc6\u7801\U0001F511x", "\xe5\xaf\x86\xe7\xa0\x81\xf0\x9f\x94\x91x",
         true},
        {"no letters or digits", u"!@#$ %^&*()", "!@#$ %^&*()", false},
        {"empty", u"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBstrAnsi password;
        EXPECT_EQ(StoreAndRecover(password, c.plain), std::string(c.utf8));
        // What the value holds is never the plain text when the text has letters or digits.
        const std::u16string held(password.Get() ? password.Get() : u"", password.Length());
        EXPECT_EQ(held != c.plain, c.changedInMemory);
        // Only ASCII letters and digits are rotated, so multi-byte UTF-8 sequences survive and the
        // count of UTF-16 units stays the same.
        EXPECT_EQ(held.size(), c.plain.size());
    }
}

TEST(BstrAnsi, ScramblerMovesOnlyLettersAndDigits) {
    // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const BYTE c = BYTE(b);
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Undoing in both orders shows that no two bytes are rotated to the same one.
        EXPECT_EQ(UnrotateChar(RotateChar(c)), c) << b;
        EXPECT_EQ(RotateChar(UnrotateChar(c)), c) << b;
        EXPECT_EQ(RotateChar(c) != c, alnum) << b;
        if (alnum) {
            // Each stays within its own range.
            const BYTE r = RotateChar(c);
            // Relies on the ASCII order of digits, capitals and small letters: 'k' fails no test
            // before 'a' and gets 'a' to 'z', while 'K' falls through to 'A'.
            const BYTE first = c >= 'a' ? 'a' : c >= 'A' ? 'A' : '0';
            const BYTE last = c >= 'a' ? 'z' : c >= 'A' ? 'Z' : '9';
            EXPECT_TRUE(r >= first && r <= last) << b;
        }
    }
}

TEST(BstrAnsi, NarrowForms) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string ansi;
        std::string utf8;
    };
    // The ansi column follows Windows-1252, where the euro sign is 0x80 and e acute is 0xe9.
    // Characters the code page lacks become one question mark apiece.
    const Case cases[] = {
        {"ascii", u"abc", "abc", "abc"},
        {"latin-1", u"caf\u00e9", "caf\xe9", "caf\xc3\xa9"},
        {"euro sign", u"\u20ac5",
         "\x80"
         "5",
         "\xe2\x82\xac"
         "5"},
        {"cjk", u"\u6587\u4ef6", "??", "\xe6\x96\x87\xe4\xbb\xb6"},
        {"embedded nul", std::u16string(u"a\0b", 3), std::string("a\0b", 3),
         std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBstrAnsi value;
        // Passes the length along, as the embedded NUL would otherwise cut the text after "a".
        value.Set(c.text.data(), UINT(c.text.size()));
        DWORD n = 0;
        const char* ansi = value.ToAnsi(&n);
        EXPECT_EQ(Bytes(ansi, n), c.ansi);
        EXPECT_EQ(value.GetAnsi(), ansi);  // the cached copy
        n = 99;
        const char* utf8 = value.ToUtf8(&n);
        EXPECT_EQ(Bytes(utf8, n), c.utf8);
        // Asks for UTF-8 and then ANSI, so the narrow form has to follow the requested encoding
        // and not the last one made.
        EXPECT_EQ(std::string(value.GetNarrow(TRUE), n), c.utf8);
        EXPECT_EQ(std::string(value.GetNarrow(FALSE), c.ansi.size()), c.ansi);
    }
}

TEST(BstrAnsi, EmptyValuesGiveTheSharedEmptyText) {
    // Null and empty values must look the same to a caller that wants narrow text.
    for (bool null : {true, false}) {
        SCOPED_TRACE(null);
        CBstrAnsi value;
        if (!null) value.Set(u"");
        DWORD n = 0;
        const char* a = value.ToAnsi(&n);
        EXPECT_STREQ(a, "");
        EXPECT_EQ(n, 0u);
        n = 7;
        EXPECT_STREQ(value.ToUtf8(&n), "");
        EXPECT_EQ(n, 0u);
        // No copy was made: the next conversion hands out the same shared text.
        EXPECT_EQ(value.GetAnsi(), a);
    }
}

TEST(BstrAnsi, ConstructionNeverLeavesNullExceptByDefault) {
    EXPECT_EQ(CBstrAnsi().Get(), nullptr);
    const CBstrAnsi fromNull(static_cast<const OLECHAR*>(nullptr));
    ASSERT_NE(fromNull.Get(), nullptr);
    EXPECT_EQ(fromNull.Length(), 0u);
    const CBstrAnsi nullSource;
    const CBstrAnsi copy(nullSource);
    ASSERT_NE(copy.Get(), nullptr);
    EXPECT_EQ(copy.Length(), 0u);
    const CBstrAnsi text(u"x\u00e9");
    const CBstrAnsi copied(text);
    EXPECT_EQ(std::u16string(copied.Get()), u"x\u00e9");
    // Equal text at a different address: the copy has a string of its own.
    EXPECT_NE(copied.Get(), text.Get());

    // A null narrow pointer leaves the value null, unlike the null wide pointer above, which gives
    // an empty string.
    EXPECT_EQ(CBstrAnsi(static_cast<const char*>(nullptr)).Get(), nullptr);
    const CBstrAnsi fromAnsi("caf\xe9");
    EXPECT_EQ(std::u16string(fromAnsi.Get()), u"caf\u00e9");
    const CBstrAnsi emptyAnsi("");
    ASSERT_NE(emptyAnsi.Get(), nullptr);
    EXPECT_EQ(emptyAnsi.Length(), 0u);
}

TEST(BstrAnsi, AssignUtf8TakesExactlyTheGivenBytes) {
    const char bytes[] = {'a', 'b', char(0xc3), char(0xa9), 'z', 'z'};  // no NUL
    CBstrAnsi value;
    // Four bytes cover a, b and the two-byte e acute. Reading past the count would bring in the
    // z's.
    value.AssignUtf8(bytes, 4);
    EXPECT_EQ(std::u16string(value.Get(), value.Length()), u"ab\u00e9");
    value.AssignUtf8Str("\xe2\x82\xac");
    EXPECT_EQ(std::u16string(value.Get(), value.Length()), u"\u20ac");
    // Zero bytes give an empty string, not null.
    value.AssignUtf8(bytes, 0);
    ASSERT_NE(value.Get(), nullptr);
    EXPECT_EQ(value.Length(), 0u);
}
