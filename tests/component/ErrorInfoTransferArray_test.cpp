/*
 * Exercises the two ways data crosses between the component and a COM host: the thread's error
 * object filled by ReportComError, and the SAFEARRAY of bytes that MakeTransferArray builds from a
 * CByteBuffer and TakeTransferArray reads back into one. Small helpers convert between strings,
 * buffers and arrays, and the tests free the BSTRs and arrays they receive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "component/ErrorInfo.h"
#include "component/TransferArray.h"

namespace {

constexpr GUID kClass{0xFE5B9A96, 0xB1A7, 0x4E8B, {0x97, 0x13, 0x11, 0x5F, 0x51, 0x08, 0x89, 0x81}};

// Takes ownership of the BSTR: it copies the text, then frees it. The length comes from
// SysStringLen, which is 0 for null, and the u"" stands in so that the string is not built from a
// null pointer.
std::u16string Take(BSTR s) {
    std::u16string out(s ? s : u"", SysStringLen(s));
    SysFreeString(s);
    return out;
}

TEST(ReportComError, SetsTheThreadsErrorObjectAndReturnsTheControlCode) {
    EXPECT_EQ(ReportComError(kClass, u"Quendrix.zevFtpKyrCom.1", 30003, u"Component busy."),
              static_cast<HRESULT>(0x800A7533));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_NE(info, nullptr);
    BSTR text = nullptr;
    GUID guid{};
    // Starts at a value other than 0, so the later check proves that GetHelpContext wrote to it.
    DWORD context = 7;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(Take(text), u"Component busy.");
    ASSERT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(Take(text), u"Quendrix.zevFtpKyrCom.1");
    ASSERT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, kClass));
    ASSERT_EQ(info->GetHelpFile(&text), S_OK);
    EXPECT_EQ(Take(text), u"");
    ASSERT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 0u);
    info->Release();
    // Handed over: the thread has no error object left.
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

TEST(ReportComError, TextsWidenFromTheAnsiCodePage) {
    EXPECT_EQ(WidenErrorText("Host not found."), u"Host not found.");
    // In Windows-1252 byte 0x80 is the euro sign; a plain byte-to-char16_t copy would give U+0080
    // instead.
    EXPECT_EQ(WidenErrorText("\x80 caf\xe9"), u"\u20ac caf\u00e9");
}

CByteBuffer Holding(const std::string& bytes) {
    CByteBuffer b;
    b.Append(bytes.data(), static_cast<DWORD>(bytes.size()));
    return b;
}

std::string Content(const CByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

// The lower bound is free to choose: -3 with three bytes gives indexes -3 to -1.
SAFEARRAY* Bytes(VARTYPE vt, LONG lower, const std::string& bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
    return a;
}

TEST(TransferArray, CarriesTheUnreadBytesOut) {
    CByteBuffer b = Holding("skip-payload\0tail");
    // Drops "skip-", so the array must start at the read position and not at the start of the
    // storage.
    b.Consume(5);
    SAFEARRAY* a = MakeTransferArray(b);
    ASSERT_NE(a, nullptr);
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    SafeArrayGetLBound(a, 1, &lower);
    SafeArrayGetUBound(a, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, static_cast<LONG>(b.GetLength()) - 1);
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    EXPECT_EQ(std::memcmp(data, b.GetData(), b.GetLength()), 0);
    SafeArrayUnaccessData(a);
    SafeArrayDestroy(a);

    CByteBuffer empty;
    a = MakeTransferArray(empty);
    ASSERT_NE(a, nullptr);
    SafeArrayGetUBound(a, 1, &upper);
    // An empty buffer still yields an array, with its upper bound one below the lower bound of 0.
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(a);
}

// Bounds and length may differ from what was handed out, and signed bytes count as bytes. A
// refused array also empties the buffer, so the old data is not mistaken for the host's answer.
TEST(TransferArray, TakesBackOnlyOneDimensionalByteArrays) {
    struct Case {
        const char* what;
        SAFEARRAY* array;
        std::string want;
        bool ok;
    } cases[] = {
        {"changed", Bytes(VT_UI1, 0, "CHANGED"), "CHANGED", true},
        {"shortened", Bytes(VT_UI1, 0, "ab"), "ab", true},
        {"lengthened", Bytes(VT_UI1, 0, std::string(70000, 'z')), std::string(70000, 'z'), true},
        {"emptied", Bytes(VT_UI1, 0, ""), "", true},
        {"other lower bound", Bytes(VT_UI1, -3, "xyz"), "xyz", true},
        {"signed bytes", Bytes(VT_I1, 0, "sb"), "sb", true},
        {"destroyed", nullptr, "", false},
        {"32-bit elements", SafeArrayCreateVector(VT_I4, 0, 4), "", false},
        {"booleans", SafeArrayCreateVector(VT_BOOL, 0, 4), "", false},
        {"texts", SafeArrayCreateVector(VT_BSTR, 0, 2), "", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        CByteBuffer b = Holding("original data");
        EXPECT_EQ(TakeTransferArray(c.array, b), c.ok);
        EXPECT_EQ(Content(b), c.want);
        SafeArrayDestroy(c.array);
    }
}

TEST(TransferArray, ForgedShapesLeaveTheDataEmpty) {
    // Arrays a host built by hand: two dimensions, or bounds that claim more than 2 GB.
    BYTE storage[16] = {1, 2, 3, 4};
    // SAFEARRAY declares room for one bound, so the second must follow it directly in memory. The
    // element size of 1 fits bytes; the dimension count of 2 is what gets it refused.
    struct alignas(8) TwoDims {
        SAFEARRAY head;
        SAFEARRAYBOUND second;
    } twoDims{{2, 0, 1, 0, storage, {{2, 0}}}, {2, 0}};
    CByteBuffer b = Holding("original");
    EXPECT_FALSE(TakeTransferArray(&twoDims.head, b));
    EXPECT_EQ(b.GetLength(), 0u);

    SAFEARRAY* huge = Bytes(VT_UI1, 0, "abc");
    // With 3 elements the upper bound is 0x7FFFFFFE + 3 - 1 = 0x80000000, which is negative as a
    // LONG.
    huge->rgsabound[0].lLbound = 0x7FFFFFFE;  // upper bound wraps below the lower one
    b = Holding("original");
    EXPECT_FALSE(TakeTransferArray(huge, b));
    EXPECT_EQ(b.GetLength(), 0u);
    // Restores the bound the array was created with before it is destroyed.
    huge->rgsabound[0].lLbound = 0;
    SafeArrayDestroy(huge);
}

}  // namespace
