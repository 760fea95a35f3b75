/*
 * Hands out a fixed list of variants through IEnumVARIANT. CreateEnumVariantSnapshot copies the
 * caller's array once with VariantCopy, and the enumerator walks that copy, so later changes to
 * the array's slots do not show. Clones share the same read-only vector but keep their own cursor.
 * Only the reference count is atomic, so threads sharing one enumerator need their own locking
 * around calls that move the cursor.
 */
#include "platform/enumvariant.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace {

using Snapshot = std::vector<CComVariant>;

class CEnumVariantSnapshot final : public IEnumVARIANT {
  public:
    CEnumVariantSnapshot(std::shared_ptr<const Snapshot> values, ULONG cursor)
        : m_values(std::move(values)), m_cursor(cursor) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
            *ppv = static_cast<IEnumVARIANT*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because no member may be read after the delete.
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        if (pCeltFetched) *pCeltFetched = 0;
        if (celt > 0 && !rgVar) return E_POINTER;
        if (celt > 1 && !pCeltFetched) return E_INVALIDARG;
        ULONG fetched = 0;
        for (; fetched < celt && m_cursor < m_values->size(); ++fetched, ++m_cursor) {
            // The slot is overwritten without being cleared, so the caller must pass slots that
            // own nothing.
            VariantInit(&rgVar[fetched]);
            const HRESULT hr = VariantCopy(&rgVar[fetched], &(*m_values)[m_cursor]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i) VariantClear(&rgVar[i]);
                return hr;
            }
        }
        if (pCeltFetched) *pCeltFetched = fetched;
        // With 5 values and the cursor at 3, asking for 4 fetches 2 and returns S_FALSE; asking
        // for 0 returns S_OK.
        return fetched == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        const ULONG left = static_cast<ULONG>(m_values->size()) - m_cursor;
        // Comparing with what is left avoids an overflow in m_cursor + celt. Skipping exactly to
        // the end still returns S_OK.
        if (celt > left) {
            m_cursor = static_cast<ULONG>(m_values->size());
            return S_FALSE;
        }
        m_cursor += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_cursor = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        auto* clone = new (std::nothrow) CEnumVariantSnapshot(m_values, m_cursor);
        if (!clone) return E_OUTOFMEMORY;
        *ppEnum = clone;
        return S_OK;
    }

  private:
    ~CEnumVariantSnapshot() = default;

    std::shared_ptr<const Snapshot> m_values;
    ULONG m_cursor;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT CreateEnumVariantSnapshot(const VARIANT* values, ULONG count, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::shared_ptr<Snapshot> snapshot;
    try {
        snapshot = std::make_shared<Snapshot>(count);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT hr = VariantCopy(&(*snapshot)[i], &values[i]);
        if (FAILED(hr)) return hr;
    }
    auto* e = new (std::nothrow) CEnumVariantSnapshot(std::move(snapshot), 0);
    if (!e) return E_OUTOFMEMORY;
    // A successful query adds a second reference, and the Release below drops the one from
    // construction, leaving the caller with one.
    const HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();  // gone when the query failed
    return hr;
}
