/*
 * Implements one-dimensional safe arrays on the C heap, with the descriptor and the data in
 * separate allocations. SafeArrayCreate zeroes both, and a zeroed slot owns nothing, so a partly
 * filled array can be released like a full one. Elements go in and out by copy: CopyElement gives
 * the target its own string, variant or reference, and ReleaseElements gives it up. The lock count
 * protects the data pointer, since SafeArrayDestroy and SafeArrayRedim refuse to run while it is
 * above zero.
 */
#include "platform/safearray.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "oleauto/variant_internal.h"

using platform_detail::VarTypeSize;

namespace {

// The element type is kept in front of the descriptor, as the layout promises callers nothing
// about that space.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY sa;
};

// Valid only for descriptors made by SafeArrayCreate, since others have no type in front. The
// result is also the address that calloc returned, which is the one free needs.
ArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, sa));
}

// Each type listed here has a nonzero VarTypeSize, and SafeArrayCreate divides by that size. A
// type added here needs a size there too.
bool SupportedElement(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
        case VT_I1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_I8:
        case VT_UI8:
        case VT_CY:
        case VT_BOOL:
        case VT_DATE:
        case VT_ERROR:
        case VT_BSTR:
        case VT_VARIANT:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return true;
        default:
            return false;
    }
}

// The flags describe the elements to callers. Release and copy in this module go by the stored vt
// instead, so both must agree.
USHORT FeaturesOf(VARTYPE vt) {
    USHORT f = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) f |= FADF_BSTR;
    if (vt == VT_VARIANT) f |= FADF_VARIANT;
    if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
    if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
    return f;
}

VARTYPE TypeOf(SAFEARRAY* psa) {
    return BlockOf(psa)->vt;
}

char* ElementAt(SAFEARRAY* psa, ULONG i) {
    return static_cast<char*>(psa->pvData) + size_t(i) * psa->cbElements;
}

// Frees what elements [from, to) own and zeroes them.
void ReleaseElements(SAFEARRAY* psa, ULONG from, ULONG to) {
    VARTYPE vt = TypeOf(psa);
    for (ULONG i = from; i < to; ++i) {
        char* p = ElementAt(psa, i);
        if (vt == VT_BSTR) {
            SysFreeString(*reinterpret_cast<BSTR*>(p));
        } else if (vt == VT_VARIANT) {
            VariantClear(reinterpret_cast<VARIANT*>(p));
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (auto* unk = *reinterpret_cast<IUnknown**>(p)) unk->Release();
        }
        // Zeroing makes a second release of the same slot harmless.
        std::memset(p, 0, psa->cbElements);
    }
}

// Deep copy of one element from src into the zeroed slot dst.
HRESULT CopyElement(VARTYPE vt, void* dst, const void* src, size_t size) {
    if (vt == VT_BSTR) {
        BSTR s = *static_cast<const BSTR*>(src);
        // The length comes from the prefix, so embedded zero characters survive; a null BSTR stays
        // null.
        BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !c) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(dst) = c;
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        VariantInit(static_cast<VARIANT*>(dst));
        return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    }
    std::memcpy(dst, src, size);
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        if (auto* unk = *static_cast<IUnknown* const*>(src)) unk->AddRef();
    }
    return S_OK;
}

HRESULT IndexOf(SAFEARRAY* psa, LONG* rgIndices, ULONG* index) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    // The subtraction is done in 64 bits so that extreme bounds cannot overflow. With lower bound
    // -2 and 5 elements, index 2 maps to slot 4, and index 3 maps to 5 and is rejected.
    LONGLONG i = LONGLONG(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (i < 0 || i >= LONGLONG(psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
    *index = ULONG(i);
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (cDims != 1 || !rgsabound || !SupportedElement(vt)) return nullptr;
    const size_t size = VarTypeSize(vt);
    const ULONG count = rgsabound[0].cElements;
    // Dividing instead of multiplying keeps the test itself from overflowing. Eight-byte elements
    // are limited to 268435455.
    if (count > 0x7FFFFFFFu / size) return nullptr;
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block) return nullptr;
    // calloc may return null for a size of zero, which would look like a failure, so an empty
    // array still gets one slot.
    void* data = std::calloc(count ? count : 1, size);
    if (!data) {
        std::free(block);
        return nullptr;
    }
    block->vt = vt;
    block->sa.cDims = 1;
    block->sa.fFeatures = FeaturesOf(vt);
    block->sa.cbElements = ULONG(size);
    block->sa.pvData = data;
    block->sa.rgsabound[0] = rgsabound[0];
    return &block->sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    ReleaseElements(psa, 0, psa->rgsabound[0].cElements);
    std::free(psa->pvData);
    std::free(BlockOf(psa));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Each successful call adds a lock that the caller must give back through
    // SafeArrayUnaccessData, or the array can no longer be destroyed or resized.
    SafeArrayLock(psa);
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}
UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = TypeOf(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

// An empty array reports one less than its lower bound: lower bound 0 with no elements gives -1,
// and lower bound 1 with 3 elements gives 3.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
    *plUbound = LONG(LONGLONG(psa->rgsabound[0].lLbound) + psa->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    ULONG i;
    HRESULT hr = IndexOf(psa, rgIndices, &i);
    if (FAILED(hr)) return hr;
    if (!pv) return E_INVALIDARG;
    // The caller owns the copy. Whatever pv held before is overwritten without being released.
    return CopyElement(TypeOf(psa), pv, ElementAt(psa, i), psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    ULONG i;
    HRESULT hr = IndexOf(psa, rgIndices, &i);
    if (FAILED(hr)) return hr;
    if (!pv) return E_INVALIDARG;
    VARTYPE vt = TypeOf(psa);
    // VT_BSTR and interface arrays take the value itself (the BSTR, the pointer); others the
    // address of the value.
    const void* src = (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) ? &pv : pv;
    alignas(VARIANT) char fresh[sizeof(VARIANT)] = {};
    // The new value is copied before the old one is released, so a failed copy leaves the element
    // unchanged and a value that belongs to the old element can be stored back.
    hr = CopyElement(vt, fresh, src, psa->cbElements);
    if (FAILED(hr)) return hr;
    ReleaseElements(psa, i, i + 1);
    // Ownership moves into the slot with the bytes, so fresh must not be released afterwards.
    std::memcpy(ElementAt(psa, i), fresh, psa->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    SAFEARRAY* out = SafeArrayCreate(TypeOf(psa), 1, psa->rgsabound);
    if (!out) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) {
        HRESULT hr =
            CopyElement(TypeOf(psa), ElementAt(out, i), ElementAt(psa, i), psa->cbElements);
        if (FAILED(hr)) {
            // Slots not yet copied are still empty, so destroying the partial array releases only
            // the finished copies.
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *ppsaOut = out;
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    const ULONG oldCount = psa->rgsabound[0].cElements;
    const ULONG newCount = psaboundNew->cElements;
    if (newCount > 0x7FFFFFFFu / psa->cbElements) return E_OUTOFMEMORY;
    // Shrinking from 5 to 3 releases slots 3 and 4 while the old block still holds them. Growing
    // from 3 to 5 zeroes those slots after the realloc, which leaves new memory undefined.
    if (newCount < oldCount) ReleaseElements(psa, newCount, oldCount);
    void* data = std::realloc(psa->pvData, size_t(newCount ? newCount : 1) * psa->cbElements);
    if (!data) return E_OUTOFMEMORY;
    psa->pvData = data;
    if (newCount > oldCount)
        std::memset(ElementAt(psa, oldCount), 0, size_t(newCount - oldCount) * psa->cbElements);
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}
