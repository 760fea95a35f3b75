#include <gtest/gtest.h>

#include <cstring>

#include "platform/bstr.h"
#include "platform/com.h"

TEST(Bstr, LengthPrefixEmbeddedNulsAndNull) {
    const OLECHAR text[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // The byte length leaves out the terminator: 3 units of 2 bytes make 6.
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0);  // the uncounted terminator
    DWORD prefix;
    // The byte count sits in the four bytes just before the first character, so the pointer handed
    // out is not the start of the allocation.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 4, 0u);
    SysFreeString(b);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR s = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(s), 5u);
    // Reallocating from a part of itself must read the source before freeing it.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 3));
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"ell");
    ASSERT_TRUE(SysReAllocString(&s, u"x"));
    EXPECT_EQ(std::u16string(s), u"x");
    SysFreeString(s);

    BSTR bytes = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(bytes), 3u);
    // Three bytes hold one whole 2-byte unit, so the character length rounds down to 1.
    EXPECT_EQ(SysStringLen(bytes), 1u);
    // Two zero bytes follow the data even when the byte length is odd.
    EXPECT_EQ(std::memcmp(bytes, "abc\0\0", 5), 0);
    SysFreeString(bytes);

    // With no source the length is set and the terminator written; the test makes no claim about
    // the four characters.
    BSTR uninit = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(uninit), 4u);
    EXPECT_EQ(uninit[4], 0);
    SysFreeString(uninit);
}

TEST(Guid, FormatAndParse) {
    const GUID g{0xFE5B9A96, 0xB1A7, 0x4E8B, {0x97, 0x13, 0x11, 0x5F, 0x51, 0x08, 0x89, 0x81}};
    EXPECT_EQ(FormatGuid(g), "{FE5B9A96-B1A7-4E8B-9713-115F51088981}");
    // The text form has 38 characters, and the NUL makes 39. One unit less makes StringFromGUID2
    // return 0.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{FE5B9A96-B1A7-4E8B-9713-115F51088981}");
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);

    auto parsed = ParseGuid("{fe5b9a96-b1a7-4e8b-9713-115f51088981}");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(IsEqualGUID(*parsed, g));

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, g);
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), S_OK);
    EXPECT_EQ(iid, g);
    CoTaskMemFree(text);
}

TEST(Guid, BadTextIsRefused) {
    const char* bad[] = {
        "",
        "FE5B9A96-B1A7-4E8B-9713-115F51088981",     // no braces
        "{FE5B9A96-B1A7-4E8B-9713-115F5108898}",    // short
        "{FE5B9A96-B1A7-4E8B-9713-115F510889811}",  // long
        "{FE5B9A96-B1A7-4E8B-9713_115F51088981}",   // wrong separator
        "{FE5B9A9G-B1A7-4E8B-9713-115F51088981}",   // not hex
        "{+E5B9A96-B1A7-4E8B-9713-115F51088981}",
    };
    for (const char* s : bad) {
        EXPECT_FALSE(ParseGuid(s)) << s;
        std::u16string wide(s, s + std::strlen(s));
        IID iid;
        if (*s) {
            EXPECT_EQ(IIDFromString(wide.c_str(), &iid), E_INVALIDARG) << s;
        }
    }
    CLSID c;
    EXPECT_EQ(CLSIDFromString(u"{FE5B9A96-B1A7-4E8B-9713-115F5108898Z}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{FE5B9A96-B1A7-4E8B-9713-115F51088981}", nullptr), E_INVALIDARG);
}
