/*
 * Holds the ownership rules for variants: which types are accepted, what clearing releases and
 * what copying duplicates. A by-value variant owns its string, array or interface reference, while
 * a VT_BYREF variant owns nothing and is copied as a plain pointer. Copies are built in a
 * temporary through CopyValue and replace the destination only once they are complete.
 * Destinations must be initialised beforehand, because their old content is cleared according to
 * its type.
 */
#include <cstring>

#include "oleauto/variant_internal.h"
#include "platform/oleauto.h"

namespace platform_detail {

// Zero doubles as the answer for unsupported types; IsValidVarType and Deref rely on it.
size_t VarTypeSize(VARTYPE base) {
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

bool IsValidVarType(VARTYPE vt) {
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_EMPTY || base == VT_NULL) return (vt & (VT_ARRAY | VT_BYREF)) == 0;
    // A variant cannot hold another one by value, so VT_VARIANT passes only with VT_BYREF or
    // VT_ARRAY.
    if (base == VT_VARIANT) return (vt & (VT_BYREF | VT_ARRAY)) != 0;
    return VarTypeSize(base) != 0;
}

// Fills view with a shallow by-value picture of what src refers to. Strings, arrays and interfaces
// still belong to the source, so view must not be cleared; VariantCopyInd makes a deep copy from
// it.
HRESULT Deref(const VARIANT& src, VARIANT* view) {
    const VARIANT* cur = &src;
    for (int depth = 0; cur->vt & VT_BYREF; ++depth) {
        // The depth limit ends chains that loop back on themselves; up to five references in a row
        // are followed.
        if (!cur->byref || depth > 4) return E_INVALIDARG;
        if (cur->vt == (VT_BYREF | VT_VARIANT)) {
            cur = cur->pvarVal;
            continue;
        }
        VariantInit(view);
        view->vt = cur->vt & ~VT_BYREF;
        size_t size = (view->vt & VT_ARRAY) ? sizeof(SAFEARRAY*) : VarTypeSize(view->vt);
        if (size == 0 || size > sizeof(view->llVal) * 2) return DISP_E_BADVARTYPE;
        std::memcpy(&view->llVal, cur->byref, size);
        return S_OK;
    }
    *view = *cur;
    return S_OK;
}

}  // namespace platform_detail

using namespace platform_detail;

void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    if (!IsValidVarType(pvarg->vt)) return DISP_E_BADVARTYPE;
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            if (pvarg->parray) {
                HRESULT hr = SafeArrayDestroy(pvarg->parray);
                // A locked array makes the clear fail before the variant is reset, so it keeps its
                // type and its array.
                if (FAILED(hr)) return hr;
            }
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_DISPATCH || pvarg->vt == VT_UNKNOWN) {
            if (pvarg->punkVal) pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

namespace {

// Deep copy of a by-value variant into a fresh destination.
HRESULT CopyValue(VARIANT* dst, const VARIANT& src) {
    VariantInit(dst);
    // tmp starts as a shallow copy, and owned pointers are replaced or given a reference before it
    // reaches dst. On failure dst stays VT_EMPTY.
    VARIANT tmp = src;
    if (src.vt & VT_BYREF) {
        // stays a reference
    } else if (src.vt & VT_ARRAY) {
        tmp.parray = nullptr;
        if (src.parray) {
            HRESULT hr = SafeArrayCopy(src.parray, &tmp.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (src.vt == VT_BSTR) {
        tmp.bstrVal = nullptr;
        if (src.bstrVal) {
            tmp.bstrVal = SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal));
            if (!tmp.bstrVal) return E_OUTOFMEMORY;
        }
    } else if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
        if (src.punkVal) src.punkVal->AddRef();
    }
    *dst = tmp;
    return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsValidVarType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    // The copy is finished before the destination is cleared, because the source may lie inside an
    // array that the destination owns. A failed copy also leaves the destination untouched.
    HRESULT hr = CopyValue(&copy, *pvargSrc);
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination refused to clear, so the finished copy has no owner and is released
        // here.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (!pvarDest || !pvargSrc) return E_INVALIDARG;
    if (!IsValidVarType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Deref(*pvargSrc, &view);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    hr = CopyValue(&copy, view);
    if (FAILED(hr)) return hr;
    if (copy.vt & VT_BYREF) {  // a reference to a reference is not a value
        VariantClear(&copy);
        return E_INVALIDARG;
    }
    if (pvarDest != pvargSrc) {
        hr = VariantClear(pvarDest);
        if (FAILED(hr)) {
            VariantClear(&copy);
            return hr;
        }
    }
    *pvarDest = copy;
    return S_OK;
}

void ClearExcepInfo(EXCEPINFO* p) {
    if (!p) return;
    SysFreeString(p->bstrSource);
    SysFreeString(p->bstrDescription);
    SysFreeString(p->bstrHelpFile);
    // Zeroing drops the freed pointers, so a second call is harmless. The structure itself stays
    // with the caller.
    std::memset(p, 0, sizeof *p);
}
