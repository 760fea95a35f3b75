/*
 * Checks SAFEARRAY creation, bounds, locking, element access, copying and resizing through the OLE
 * Automation functions. The first test uses byte vectors, which need no per-element cleanup, and
 * follows the lock count from access to release. The second uses strings and variants, where the
 * array owns what its elements point to, so each value put in or read out is a separate allocation
 * with its own owner.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/oleauto.h"

TEST(SafeArray, OneDimensionalBytes) {
    for (ULONG n : {0u, 1u, 100000u}) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, n);
        ASSERT_NE(sa, nullptr);
        EXPECT_EQ(SafeArrayGetDim(sa), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(sa), 1u);
        VARTYPE vt;
        ASSERT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
        EXPECT_EQ(vt, VT_UI1);
        LONG lb = 9, ub = 9;
        ASSERT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
        EXPECT_EQ(lb, 0);
        EXPECT_EQ(ub, LONG(n) - 1);  // an empty array is (0, -1)
        void* data = nullptr;
        ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
        std::memset(data, 0xAB, n);
        // The array is still locked by SafeArrayAccessData, so destruction is refused and the
        // array stays usable. Only after the matching unaccess does the same call succeed.
        EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
        ASSERT_EQ(SafeArrayUnaccessData(sa), S_OK);
        // The lock count is already back to zero, so a second release has nothing to undo.
        EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);
        EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
    }
    LONG b;
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &b), E_INVALIDARG);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 5, 2);
    EXPECT_EQ(SafeArrayGetUBound(sa, 2, &b), DISP_E_BADINDEX);
    ASSERT_EQ(SafeArrayGetUBound(sa, 1, &b), S_OK);
    // Two elements starting at 5 have indices 5 and 6, so the upper bound is 5 + 2 - 1.
    EXPECT_EQ(b, 6);
    SafeArrayDestroy(sa);

    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
    EXPECT_EQ(SafeArrayCreate(VARTYPE(36), 1, two), nullptr);
}

TEST(SafeArray, OwningElementsAndIndices) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(sa, nullptr);
    LONG i = 1;
    BSTR hello = SysAllocString(u"hello");
    ASSERT_EQ(SafeArrayPutElement(sa, &i, hello), S_OK);  // the array keeps a copy
    SysFreeString(hello);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(sa, &i, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"hello");
    SysFreeString(got);
    i = 0;
    EXPECT_EQ(SafeArrayGetElement(sa, &i, &got), DISP_E_BADINDEX);
    i = 3;
    EXPECT_EQ(SafeArrayPutElement(sa, &i, got), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
    ASSERT_EQ(SafeArrayDestroy(sa), S_OK);
    // The source array is already destroyed, so reading the text here shows that the copy holds
    // its own strings.
    i = 1;
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"hello");
    SysFreeString(got);
    SAFEARRAYBOUND bigger{4, 1};
    ASSERT_EQ(SafeArrayRedim(copy, &bigger), S_OK);
    // Four elements from lower bound 1 end at index 4, a slot added by the resize that reads back
    // as a null string.
    i = 4;
    ASSERT_EQ(SafeArrayGetElement(copy, &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);
    SafeArrayDestroy(copy);

    SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"x");
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(vars, &i, &v), S_OK);
    SafeArrayDestroy(vars);  // frees the variant's copy (checked by the sanitizer)
}
