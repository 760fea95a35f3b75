/*
 * Checks VARIANT conversion, copying and clearing against tables of inputs and expected results.
 * Small helpers build owning variants, which the tests pass to VariantChangeType, VariantCopy,
 * VariantCopyInd or VariantClear before reading the union member that fits the resulting type. The
 * cases cover rounding, overflow, type refusals, text and date formats, by-reference sources and
 * who owns the strings and arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/oleauto.h"

namespace {

// The tag and the union member must be set together, since the tag decides which member is read
// and what the destructor frees.
CComVariant I4(LONG v) {
    CComVariant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}
CComVariant R8(double v) {
    CComVariant r;
    r.vt = VT_R8;
    r.dblVal = v;
    return r;
}
// VARIANT_TRUE is -1 rather than 1, which is why the tests below expect -1 when true becomes a
// number.
CComVariant Bool(bool v) {
    CComVariant r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
// The variant owns the allocated string and frees it when it goes out of scope.
CComVariant Str(const char16_t* s) {
    CComVariant r;
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(s);
    return r;
}
// Sets only the tag, which is enough for types without a value. VT_ERROR also gets
// DISP_E_PARAMNOTFOUND, the code Automation uses for an omitted optional argument.
CComVariant Typed(VARTYPE vt) {
    CComVariant r;
    r.vt = vt;
    if (vt == VT_ERROR) r.scode = DISP_E_PARAMNOTFOUND;
    return r;
}

// Takes the length from the BSTR itself, so text with embedded nulls would be compared in full.
std::u16string Text(const VARIANT& v) {
    return {v.bstrVal, SysStringLen(v.bstrVal)};
}

}  // namespace

TEST(VariantChangeType, ToIntegers) {
    struct Case {
        const char* what;
        CComVariant src;
        VARTYPE to;
        HRESULT hr;
        LONGLONG value;
    };
    // Fractions round half to even, so 2.5 becomes 2 and 3.5 becomes 4. Range is checked against
    // the target: 40000 exceeds the VT_I2 limit of 32767, and 3e9 exceeds the VT_I4 limit of
    // 2147483647. The VT_I8 text is 2^53 + 1, which a double cannot hold, so a conversion by way
    // of double would lose the last digit.
    const Case cases[] = {
        {"empty is zero", Typed(VT_EMPTY), VT_I4, S_OK, 0},
        {"null refuses", Typed(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"missing argument refuses", Typed(VT_ERROR), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"string", Str(u"4"), VT_I4, S_OK, 4},
        {"string with blanks", Str(u"  -21 "), VT_I2, S_OK, -21},
        {"string thousands", Str(u"1,000"), VT_I4, S_OK, 1000},
        {"string hex", Str(u"&HFF"), VT_I4, S_OK, 255},
        {"string fraction rounds to even", Str(u"2.5"), VT_I4, S_OK, 2},
        {"string not a number", Str(u"4x"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"empty string", Str(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {"string overflow", Str(u"99999"), VT_I2, DISP_E_OVERFLOW, 0},
        {"string huge", Str(u"1e5000"), VT_I4, DISP_E_OVERFLOW, 0},
        {"true is -1", Bool(true), VT_I4, S_OK, -1},
        {"false is 0", Bool(false), VT_I2, S_OK, 0},
        {"half to even down", R8(2.5), VT_I4, S_OK, 2},
        {"half to even up", R8(3.5), VT_I4, S_OK, 4},
        {"negative half", R8(-2.5), VT_I4, S_OK, -2},
        {"double overflow", R8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
        {"nan overflows", R8(NAN), VT_I4, DISP_E_OVERFLOW, 0},
        {"narrowing overflow", I4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {"negative to unsigned", I4(-1), VT_UI1, DISP_E_OVERFLOW, 0},
        {"to VT_INT", I4(7), VT_INT, S_OK, 7},
        {"to VT_I8", Str(u"9007199254740993"), VT_I8, S_OK, 9007199254740993LL},
    };
    for (const Case& c : cases) {
        CComVariant dst;
        HRESULT hr = VariantChangeType(&dst, &c.src, 0, c.to);
        EXPECT_EQ(hr, c.hr) << c.what;
        if (FAILED(hr)) {
            // The destination started out empty, so this shows that a failed conversion leaves no
            // partial result.
            EXPECT_EQ(dst.vt, VT_EMPTY) << c.what;
            continue;
        }
        EXPECT_EQ(dst.vt, c.to) << c.what;
        // Reads the union member that belongs to the target type. VT_I4 and VT_INT both use lVal.
        LONGLONG got = c.to == VT_I2    ? dst.iVal
                       : c.to == VT_I8  ? dst.llVal
                       : c.to == VT_UI1 ? dst.bVal
                                        : dst.lVal;
        EXPECT_EQ(got, c.value) << c.what;
    }
}

TEST(VariantChangeType, ToTextBoolAndDate) {
    struct Case {
        const char* what;
        CComVariant src;
        USHORT flags;
        const char16_t* text;
    };
    // A boolean becomes its number unless VARIANT_ALPHABOOL asks for the word. The value 0.1 must
    // give the short text rather than the longer digits of its binary approximation.
    const Case toText[] = {
        {"integer", I4(-42), 0, u"-42"},
        {"double", R8(1.5), 0, u"1.5"},
        {"double shortest", R8(0.1), 0, u"0.1"},
        {"bool numeric", Bool(true), 0, u"-1"},
        {"bool words", Bool(false), VARIANT_ALPHABOOL, u"False"},
        {"empty", Typed(VT_EMPTY), 0, u""},
    };
    for (const Case& c : toText) {
        CComVariant dst;
        ASSERT_EQ(VariantChangeType(&dst, &c.src, c.flags, VT_BSTR), S_OK) << c.what;
        EXPECT_EQ(Text(dst), c.text) << c.what;
    }
    CComVariant dst, null = Typed(VT_NULL);
    EXPECT_EQ(VariantChangeType(&dst, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);

    struct BoolCase {
        CComVariant src;
        HRESULT hr;
        VARIANT_BOOL value;
    };
    // Any nonzero number becomes VARIANT_TRUE, so 5 does not survive as 5. Text may be a word in
    // either case or a number.
    const BoolCase toBool[] = {
        {I4(5), S_OK, VARIANT_TRUE},
        {I4(0), S_OK, VARIANT_FALSE},
        {Str(u"true"), S_OK, VARIANT_TRUE},
        {Str(u"False"), S_OK, VARIANT_FALSE},
        {Str(u"-1"), S_OK, VARIANT_TRUE},
        {Str(u"maybe"), DISP_E_TYPEMISMATCH, 0},
        {Typed(VT_EMPTY), S_OK, VARIANT_FALSE},
    };
    for (const BoolCase& c : toBool) {
        CComVariant b;
        EXPECT_EQ(VariantChangeType(&b, &c.src, 0, VT_BOOL), c.hr);
        // The value column means nothing in rows that expect a failure.
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(b.boolVal, c.value);
        }
    }

    struct DateCase {
        const char16_t* text;
        DATE value;
    };
    // A DATE counts days from 30 December 1899, with the time of day as the fraction. 1 January
    // 2000 is day 36526, and 6 PM adds 18/24, or 0.75. A time without a date falls on day zero, so
    // midnight alone is 0.0.
    const DateCase dates[] = {
        {u"1899-12-30", 0.0},
        {u"2000-01-01 12:00", 36526.5},
        {u"1/1/2000 6:00:00 PM", 36526.75},
        {u"12:00:00 AM", 0.0},
    };
    for (const DateCase& c : dates) {
        CComVariant d;
        CComVariant s = Str(c.text);
        // The message narrows the first five characters of the text, so a row needs at least that
        // many.
        ASSERT_EQ(VariantChangeType(&d, &s, 0, VT_DATE), S_OK) << std::string(c.text, c.text + 5);
        EXPECT_DOUBLE_EQ(d.date, c.value);
    }
    CComVariant d;
    CComVariant date;
    date.vt = VT_DATE;
    date.date = 36526.75;
    ASSERT_EQ(VariantChangeType(&d, &date, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(d), u"1/1/2000 6:00:00 PM");
    // There is no month 13, and the text has to be refused rather than carried over into the next
    // year.
    CComVariant bad = Str(u"2000-13-01");
    EXPECT_EQ(VariantChangeType(&d, &bad, 0, VT_DATE), DISP_E_TYPEMISMATCH);
}

TEST(VariantChangeType, ByRefSourceInPlaceAndBadTypes) {
    LONG value = 17;
    // Both by-reference variants only borrow their targets, so value and inner must outlive them.
    CComVariant ref;
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &value;
    CComVariant inner = Str(u"12");
    CComVariant varRef;
    varRef.vt = VT_VARIANT | VT_BYREF;
    varRef.pvarVal = &inner;

    CComVariant dst;
    ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(dst), u"17");
    // The destination still owns the text from the previous conversion, which has to be released
    // when the number replaces it. The source is followed through the reference to the string
    // inside.
    ASSERT_EQ(VariantChangeType(&dst, &varRef, 0, VT_I2), S_OK);
    EXPECT_EQ(dst.vt, VT_I2);
    EXPECT_EQ(dst.iVal, 12);

    CComVariant self = Str(u"33");
    // Source and destination are the same variant, so the number must be worked out before the
    // text is released.
    ASSERT_EQ(VariantChangeType(&self, &self, 0, VT_I4), S_OK);  // frees the old text
    EXPECT_EQ(self.lVal, 33);

    EXPECT_EQ(VariantChangeType(&dst, &self, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
    CComVariant junk;
    junk.vt = 0x0FFF;
    EXPECT_EQ(VariantChangeType(&dst, &junk, 0, VT_I4), DISP_E_BADVARTYPE);
    // The invalid tag is removed before the variant's destructor has to interpret it.
    junk.vt = VT_EMPTY;
    EXPECT_EQ(VariantChangeType(nullptr, &self, 0, VT_I4), E_INVALIDARG);
    CComVariant nullRef;
    nullRef.vt = VT_I4 | VT_BYREF;
    // The tag promises a pointer but none was set, which is reported as a bad argument instead of
    // being followed.
    EXPECT_EQ(VariantChangeType(&dst, &nullRef, 0, VT_I4), E_INVALIDARG);
}

TEST(Variant, CopyClearAndCopyInd) {
    CComVariant s = Str(u"text");
    CComVariant copy;
    ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
    EXPECT_NE(copy.bstrVal, s.bstrVal);  // deep
    EXPECT_EQ(Text(copy), u"text");

    // The test owns this string. The by-reference variants below merely point at it, so it is
    // freed once, by hand, at the end.
    BSTR shared = SysAllocString(u"ref");
    CComVariant ref;
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &shared;
    CComVariant refCopy;
    ASSERT_EQ(VariantCopy(&refCopy, &ref), S_OK);
    EXPECT_EQ(refCopy.vt, VT_BSTR | VT_BYREF);  // stays a reference
    EXPECT_EQ(refCopy.pbstrVal, &shared);
    CComVariant value;
    // Unlike VariantCopy, this follows the reference and yields a plain string with its own
    // allocation.
    ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_NE(value.bstrVal, shared);
    EXPECT_EQ(Text(value), u"ref");
    ASSERT_EQ(VariantClear(&ref), S_OK);  // a reference frees nothing
    EXPECT_EQ(std::u16string(shared), u"ref");
    SysFreeString(shared);

    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 3);
    CComVariant arr;
    arr.vt = VT_ARRAY | VT_UI1;
    // From here the variant owns the array, so there is no separate SafeArrayDestroy. The copy
    // owns another array, and different pointers are needed for each to be freed once.
    arr.parray = sa;
    CComVariant arrCopy;
    ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
    EXPECT_NE(arrCopy.parray, sa);
    EXPECT_EQ(arrCopy.parray->rgsabound[0].cElements, 3u);
}
