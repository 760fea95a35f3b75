#include "listing/DirItems.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cwctype>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "platform/enumvariant.h"

namespace {

std::atomic<int> g_releaseThreads{0};

void ReleaseItems(std::vector<CDirItem*>& items) {
    for (CDirItem* item : items) item->Release();
    items.clear();
}

// Names compare without regard to case in Unicode, so names outside any one code page are
// still told apart.
locale_t CaseLocale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// Folds one UTF-16 unit at a time: "README" becomes "readme". Surrogates stay as they are, so
// characters outside the 16-bit range must match exactly. If the locale could not be made, only A
// to Z are folded.
std::u16string Folded(std::u16string_view s) {
    std::u16string out(s);
    const locale_t loc = CaseLocale();
    for (char16_t& c : out) {
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        } else if (loc && (c < 0xD800 || c > 0xDFFF)) {
            const wint_t lower = towlower_l(static_cast<wint_t>(c), loc);
            if (lower <= 0xFFFF) c = static_cast<char16_t>(lower);
        }
    }
    return out;
}

}  // namespace

CDirItems* CDirItems::Create(DirOwnerRef owner) {
    return new (std::nothrow) IDirItemsBarrier<CDirItems>(std::move(owner));
}

CDirItems::~CDirItems() {
    ReleaseItems(Items);
}

STDMETHODIMP CDirItems::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDirItems) {
        *ppv = static_cast<IDirItems*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
        *ppv = static_cast<ISupportErrorInfo*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CDirItems::Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CDirItems::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IDirItems ? S_OK : S_FALSE;
}

// Takes a zero-based index or a name, by value or by reference: with 3 items, 0 to 2 are valid. A
// name is searched from the front and the first match wins, so a later duplicate is reachable only
// by index.
STDMETHODIMP CDirItems::get_Item(VARIANT ID, IDirItem** pVal) {
    CDirItem* found = nullptr;
    const VARTYPE vt = ID.vt;
    if (vt == VT_I2 || vt == (VT_I2 | VT_BYREF) || vt == VT_I4 || vt == (VT_I4 | VT_BYREF)) {
        // The pointer members of a VARIANT share one union slot, so testing piVal covers plVal as
        // well.
        if ((vt & VT_BYREF) && !ID.piVal) return E_INVALIDARG;
        const LONGLONG index = vt == VT_I2                ? ID.iVal
                               : vt == (VT_I2 | VT_BYREF) ? *ID.piVal
                               : vt == VT_I4              ? ID.lVal
                                                          : *ID.plVal;
        if (index < 0 || index >= static_cast<LONGLONG>(Items.size())) return E_INVALIDARG;
        found = Items[static_cast<std::size_t>(index)];
    } else if (vt == VT_BSTR || vt == (VT_BSTR | VT_BYREF)) {
        if (vt == (VT_BSTR | VT_BYREF) && !ID.pbstrVal) return E_INVALIDARG;
        const BSTR name = vt == VT_BSTR ? ID.bstrVal : *ID.pbstrVal;
        if (Items.empty()) return E_INVALIDARG;
        const std::u16string key = Folded(BstrToField(name));
        for (CDirItem* item : Items) {
            if (Folded(item->Name) == key) {
                found = item;
                break;
            }
        }
        if (!found) return E_INVALIDARG;
    } else {
        return E_INVALIDARG;
    }
    // Without pVal the call only reports whether the item exists.
    if (pVal) {
        found->AddRef();
        *pVal = found;
    }
    return S_OK;
}

// Keeps the low 16 bits: 40000 items read as -25536 and 65536 as 0. get_LargeCount gives the count
// up to the largest LONG.
STDMETHODIMP CDirItems::get_Count(SHORT* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<SHORT>(static_cast<USHORT>(Items.size() & 0xFFFF));
    return S_OK;
}

STDMETHODIMP CDirItems::get_LargeCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    constexpr std::size_t kMax = std::numeric_limits<LONG>::max();
    *pVal = static_cast<LONG>(std::min(Items.size(), kMax));
    return S_OK;
}

STDMETHODIMP CDirItems::get__NewEnum(IUnknown** pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    std::vector<CComVariant> values;
    try {
        values.resize(Items.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Each reference is stored in its variant at once, so an early return releases those taken so
    // far.
    for (std::size_t i = 0; i < Items.size(); ++i) {
        IDispatch* disp = nullptr;
        const HRESULT hr = Items[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
        if (FAILED(hr)) return hr;
        values[i].vt = VT_DISPATCH;
        values[i].pdispVal = disp;  // the variant owns this reference
    }
    return CreateEnumVariantSnapshot(values.data(), static_cast<ULONG>(values.size()),
                                     IID_IEnumVARIANT, reinterpret_cast<void**>(pVal));
}

STDMETHODIMP CDirItems::RemoveAll() {
    if (Items.empty()) return S_OK;
    auto old = std::make_unique<std::vector<CDirItem*>>();
    // The collection is empty before the first item is released, so the caller need not wait for a
    // long list.
    old->swap(Items);
    // Counted before the thread starts, so PendingReleaseThreads sees it from the outset and the
    // thread's own decrement cannot come first.
    ++g_releaseThreads;
    try {
        std::thread([list = old.get()] {
            // The lock keeps the library loaded while this detached thread runs its code, even if
            // the collection is gone by then.
            ModuleLockHolder lock;
            ReleaseItems(*list);
            delete list;
            --g_releaseThreads;
        }).detach();
        old.release();  // the thread owns it now
    } catch (const std::system_error&) {
        // No thread to spare: release them here rather than keep them forever.
        --g_releaseThreads;
        ReleaseItems(*old);
    }
    return S_OK;
}

int CDirItems::PendingReleaseThreads() {
    return g_releaseThreads.load();
}

HRESULT CreateDirItemsInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CDirItems* items = CDirItems::Create();
    if (!items) return E_OUTOFMEMORY;
    const HRESULT hr = items->QueryInterface(riid, ppv);
    items->Release();
    return hr;
}
