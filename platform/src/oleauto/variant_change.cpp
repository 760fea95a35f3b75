// VariantChangeType: the Automation coercion rules.
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "oleauto/variant_internal.h"
#include "oleauto/variant_text.h"
#include "platform/oleauto.h"

using namespace platform_detail;

namespace {

// Doubles as the test for numeric sources: TextOf applies it to the source type before it calls
// NumberOf. VT_CY, VT_DATE and VT_BOOL belong here because NumberOf and StoreNumber carry them
// through the same long double.
bool IsNumericTarget(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// A NULL BSTR counts as an empty string; SysStringLen gives 0 for it. The length comes from the
// BSTR itself, so embedded NULs stay in the view.
std::u16string_view BstrView(BSTR b) {
    return {b ? b : u"", SysStringLen(b)};
}

// The numeric value of a scalar source (long double holds every 64-bit integer exactly).
HRESULT NumberOf(const VARIANT& v, VARTYPE target, long double* out) {
    // The target matters only for a VT_BSTR source, where it picks the parser. Types without a
    // case, such as VT_NULL or an array, end as a type mismatch.
    switch (v.vt) {
        case VT_EMPTY:
            *out = 0;
            return S_OK;
        case VT_I1:
            *out = v.cVal;
            return S_OK;
        case VT_UI1:
            *out = v.bVal;
            return S_OK;
        case VT_I2:
            *out = v.iVal;
            return S_OK;
        case VT_UI2:
            *out = v.uiVal;
            return S_OK;
        case VT_I4:
            *out = v.lVal;
            return S_OK;
        case VT_UI4:
            *out = v.ulVal;
            return S_OK;
        case VT_INT:
            *out = v.intVal;
            return S_OK;
        case VT_UINT:
            *out = v.uintVal;
            return S_OK;
        case VT_I8:
            *out = v.llVal;
            return S_OK;
        case VT_UI8:
            *out = v.ullVal;
            return S_OK;
        case VT_R4:
            *out = v.fltVal;
            return S_OK;
        case VT_R8:
            *out = v.dblVal;
            return S_OK;
        case VT_DATE:
            *out = v.date;
            return S_OK;
        // A currency is a 64-bit integer scaled by 10000: llVal 12345 reads as 1.2345. StoreNumber
        // applies the same factor on the way back.
        case VT_CY:
            *out = static_cast<long double>(v.llVal) / 10000;
            return S_OK;
        // Any nonzero boolVal reads as -1, so VARIANT_TRUE converted to VT_I4 gives -1, not 1.
        case VT_BOOL:
            *out = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_BSTR: {
            // Text bound for a date must parse as a date or time; there is no fallback to
            // ParseNumber.
            if (target == VT_DATE) {
                auto d = ParseDate(BstrView(v.bstrVal));
                if (!d) return DISP_E_TYPEMISMATCH;
                *out = *d;
                return S_OK;
            }
            // Text that is neither word falls through to ParseNumber, so "2" becomes 2 and
            // StoreNumber turns it into VARIANT_TRUE, while "yes" ends as a type mismatch.
            if (target == VT_BOOL) {
                if (auto b = ParseBoolWord(BstrView(v.bstrVal))) {
                    *out = *b ? -1 : 0;
                    return S_OK;
                }
            }
            switch (ParseNumber(BstrView(v.bstrVal), out)) {
                case ParseResult::Ok:
                    return S_OK;
                case ParseResult::Overflow:
                    return DISP_E_OVERFLOW;
                case ParseResult::Invalid:
                    return DISP_E_TYPEMISMATCH;
            }
            return DISP_E_TYPEMISMATCH;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Rounds first and checks the range afterwards, so for a BYTE 255.4 gives 255 but 255.5 rounds to
// 256 and overflows; 2.5 gives 2 and 3.5 gives 4. The check must precede the cast, since casting
// an out-of-range floating value to an integer is undefined. NaN and infinities report overflow,
// and *out is written only on success.
template <class T>
HRESULT FitInteger(long double v, T* out) {
    // Rounds half to even under the default rounding mode.
    long double r = std::nearbyint(v);
    if (!std::isfinite(r) || r < static_cast<long double>(std::numeric_limits<T>::min()) ||
        r > static_cast<long double>(std::numeric_limits<T>::max()))
        return DISP_E_OVERFLOW;
    *out = static_cast<T>(r);
    return S_OK;
}

// Writes the union member for vt first and sets out->vt last, so a failure leaves the type tag as
// it was and the caller can still clear out.
HRESULT StoreNumber(long double v, VARTYPE vt, VARIANT* out) {
    HRESULT hr = S_OK;
    switch (vt) {
        case VT_I1:
            hr = FitInteger(v, &out->cVal);
            break;
        case VT_UI1:
            hr = FitInteger(v, &out->bVal);
            break;
        case VT_I2:
            hr = FitInteger(v, &out->iVal);
            break;
        case VT_UI2:
            hr = FitInteger(v, &out->uiVal);
            break;
        case VT_I4:
            hr = FitInteger(v, &out->lVal);
            break;
        case VT_UI4:
            hr = FitInteger(v, &out->ulVal);
            break;
        case VT_INT:
            hr = FitInteger(v, &out->intVal);
            break;
        case VT_UINT:
            hr = FitInteger(v, &out->uintVal);
            break;
        case VT_I8:
            hr = FitInteger(v, &out->llVal);
            break;
        case VT_UI8:
            hr = FitInteger(v, &out->ullVal);
            break;
        case VT_CY:
            // Scaling before rounding keeps four decimals: 1.23456 becomes 12345.6 and is stored
            // as 12346, that is 1.2346. The range check then applies to the scaled value.
            hr = FitInteger(v * 10000, &out->llVal);
            break;
        case VT_BOOL:
            out->boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_R4:
            // An infinity exceeds FLT_MAX and is refused, while NaN is let through to the cast.
            if (!std::isnan(v) && std::fabs(v) > FLT_MAX) return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(v);
            break;
        case VT_R8:
            if (!std::isnan(v) && std::fabs(v) > DBL_MAX) return DISP_E_OVERFLOW;
            out->dblVal = static_cast<double>(v);
            break;
        case VT_DATE:
            // The negated test also refuses NaN, for which both comparisons are false. Dates
            // before day zero carry their time of day away from zero, hence the extra day at the
            // low end; the slack of 1e-5 days at the top is 0.864 seconds.
            if (!(v > kMinOleDate - 1 && v < kMaxOleDate + 1e-5)) return DISP_E_OVERFLOW;
            out->date = static_cast<double>(v);
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) return hr;
    out->vt = vt;
    return S_OK;
}

// Gives the text form of a non-string scalar; Convert has already dealt with strings, objects,
// arrays and VT_NULL. VT_EMPTY becomes an empty string and still succeeds.
HRESULT TextOf(const VARIANT& v, USHORT flags, std::string* out) {
    char buf[48];
    switch (v.vt) {
        case VT_EMPTY:
            out->clear();
            return S_OK;
        case VT_BOOL:
            *out = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? "True" : "False")
                                               : (v.boolVal ? "-1" : "0");
            return S_OK;
        // Seven significant digits for a float and fifteen for a double hide binary noise: 0.1f
        // widens to about 0.10000000149 and still prints as "0.1".
        case VT_R4:
            *out = FormatDouble(v.fltVal, 7);
            return S_OK;
        case VT_R8:
            *out = FormatDouble(v.dblVal, 15);
            return S_OK;
        case VT_CY:
            *out = FormatDouble(double(v.llVal) / 10000.0, 19);
            return S_OK;
        case VT_DATE:
            *out = FormatDate(v.date);
            // FormatDate signals a date it cannot break down with an empty string, which becomes
            // an overflow here.
            return out->empty() ? DISP_E_OVERFLOW : S_OK;
        // Kept apart from the default case because values above the signed 64-bit maximum would
        // not survive the cast to long long there.
        case VT_UI8:
            std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)v.ullVal);
            break;
        default: {
            long double n;
            // The remaining integer types share this path. VT_I8 is only a filler argument, since
            // NumberOf looks at the target for strings alone.
            if (!IsNumericTarget(v.vt) || FAILED(NumberOf(v, VT_I8, &n)))
                return DISP_E_TYPEMISMATCH;
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n));
        }
    }
    *out = buf;
    return S_OK;
}

// Declared early because Convert and ConvertObject call each other; depth counts the default
// members followed so far.
HRESULT Convert(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT* out, int depth);

// An object converts through its default member (DISPID_VALUE), unless the caller says not to.
HRESULT ConvertObject(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT* out, int depth) {
    // The interface pointer is read through punkVal for VT_DISPATCH sources too, as IDispatch
    // derives from IUnknown. The AddRef gives out a reference of its own, which clearing it later
    // releases.
    if (vt == VT_UNKNOWN) {
        out->vt = VT_UNKNOWN;
        out->punkVal = src.punkVal;
        if (out->punkVal) out->punkVal->AddRef();
        return S_OK;
    }
    // The null pointer goes in before QueryInterface so that, when the query fails, out is a
    // VT_DISPATCH holding NULL, which VariantClear accepts. A null source succeeds as a null
    // result.
    if (vt == VT_DISPATCH) {
        out->vt = VT_DISPATCH;
        out->pdispVal = nullptr;
        if (!src.punkVal) return S_OK;
        void* p = nullptr;
        if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
        out->pdispVal = static_cast<IDispatch*>(p);
        return S_OK;
    }
    // Depths 0, 1 and 2 may each follow a default member; a fourth object in the chain is a type
    // mismatch. This ends the recursion for an object whose default value is itself.
    if ((flags & VARIANT_NOVALUEPROP) || !src.punkVal || depth > 2) return DISP_E_TYPEMISMATCH;
    void* p = nullptr;
    if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
    auto* disp = static_cast<IDispatch*>(p);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant value;
    HRESULT hr =
        disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT,
                     DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &value, nullptr, nullptr);
    // The result in value holds its own references, so the dispatch pointer can go before the
    // conversion and is released on failure as well.
    disp->Release();
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // The view borrows from value, which must stay alive until the nested Convert has copied what
    // it needs into out.
    VARIANT view;
    hr = Deref(value, &view);
    if (FAILED(hr)) return hr;
    return Convert(view, vt, flags, out, depth + 1);
}

// Expects src already dereferenced and out freshly initialised to VT_EMPTY. The tests run from
// special to general: same type, empty and null targets, arrays, objects, then text and numbers.
HRESULT Convert(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT* out, int depth) {
    if (src.vt == vt) return VariantCopy(out, &src);
    // Nothing is written because out is already VT_EMPTY. Standing before the array, null and
    // object tests, this lets those sources become empty too.
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    // An array therefore converts only to its own exact type, through the copy above.
    if ((src.vt | vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN)
        return ConvertObject(src, vt, flags, out, depth);
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = TextOf(src, flags, &text);
        if (FAILED(hr)) return hr;
        std::u16string wide(text.begin(), text.end());  // the forms are ASCII
        out->bstrVal = SysAllocStringLen(wide.data(), UINT(wide.size()));
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    if (!IsNumericTarget(vt)) return DISP_E_BADVARTYPE;
    long double n;
    HRESULT hr = NumberOf(src, vt, &n);
    if (FAILED(hr)) return hr;
    return StoreNumber(n, vt, out);
}

// An array type passes here if it is well formed, but Convert still requires the source to have
// the same type. By-ref types can be sources, never targets.
bool IsValidTarget(VARTYPE vt) {
    if (vt & VT_BYREF) return false;
    if (vt & VT_ARRAY) return IsValidVarType(vt);
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_DISPATCH ||
           vt == VT_UNKNOWN || vt == VT_ERROR || IsNumericTarget(vt);
}

}  // namespace

// Ignores the locale and builds the result in a local before touching the destination. Source and
// destination may thus be the same variant, and a failed conversion leaves the destination
// unchanged.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                            VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsValidVarType(pvarSrc->vt) || !IsValidTarget(vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Deref(*pvarSrc, &view);
    if (FAILED(hr)) return hr;
    VARIANT out;
    VariantInit(&out);
    hr = Convert(view, vt, wFlags, &out, 0);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    // Clearing comes after the conversion because view may still point into the destination. If it
    // fails, the finished result has no owner and must be cleared here.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    *pvargDest = out;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
