#include "platform/connpoint.h"

#include <atomic>
#include <new>

#include "platform/dispatch.h"

HRESULT CConnectionSinks::Add(IUnknown* sink, DWORD* pdwCookie) {
    if (!sink || !pdwCookie) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    size_t i = 0;
    while (i < m_slots.size() && m_slots[i]) ++i;
    if (i >= 0xFFFFFFFEu) return CONNECT_E_ADVISELIMIT;
    if (i == m_slots.size()) {
        try {
            m_slots.push_back(nullptr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    sink->AddRef();
    m_slots[i] = sink;
    *pdwCookie = DWORD(i + 1);
    return S_OK;
}

HRESULT CConnectionSinks::Remove(DWORD dwCookie) {
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (dwCookie == 0 || dwCookie > m_slots.size() || !m_slots[dwCookie - 1])
            return CONNECT_E_NOCONNECTION;
        sink = m_slots[dwCookie - 1];
        // Emptied, not erased: erasing would shift later sinks away from their cookies. Only
        // trailing empty slots are dropped, so {A, null, C} without C shrinks to {A}.
        m_slots[dwCookie - 1] = nullptr;
        while (!m_slots.empty() && !m_slots.back()) m_slots.pop_back();
    }
    sink->Release();  // outside the lock: the sink's destructor may call back
    return S_OK;
}

// Reads size and slot under one lock, so ForEach can tell an empty slot (i < size) from the end.
// The added reference keeps the sink alive if it is removed during the call.
IUnknown* CConnectionSinks::AddRefAt(size_t i, size_t* size) const {
    std::lock_guard<std::mutex> lock(m_lock);
    *size = m_slots.size();
    if (i >= m_slots.size() || !m_slots[i]) return nullptr;
    m_slots[i]->AddRef();
    return m_slots[i];
}

// Locks per slot, not for the whole walk, so f may add or remove sinks without deadlock. A sink
// added at a later index during the walk is still visited; one put into an earlier slot is not.
void CConnectionSinks::ForEach(const std::function<void(IUnknown*)>& f) const {
    size_t size = 0;
    for (size_t i = 0;; ++i) {
        IUnknown* sink = AddRefAt(i, &size);
        if (i >= size) break;
        if (!sink) continue;
        f(sink);
        sink->Release();
    }
}

std::vector<CONNECTDATA> CConnectionSinks::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<CONNECTDATA> out;
    out.reserve(m_slots.size());  // what may throw comes before the first AddRef
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i]) continue;
        m_slots[i]->AddRef();
        out.push_back({m_slots[i], DWORD(i + 1)});
    }
    return out;
}

size_t CConnectionSinks::Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (IUnknown* s : m_slots) n += s != nullptr;
    return n;
}

void CConnectionSinks::ReleaseAll() {
    std::vector<IUnknown*> old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old.swap(m_slots);
    }
    for (IUnknown* s : old)
        if (s) s->Release();
}

STDMETHODIMP CConnectionPointImpl::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Counting is left to the container, so holding the point holds its container.
STDMETHODIMP_(ULONG) CConnectionPointImpl::AddRef() {
    return m_container->AddRef();
}
STDMETHODIMP_(ULONG) CConnectionPointImpl::Release() {
    return m_container->Release();
}

STDMETHODIMP CConnectionPointImpl::GetConnectionInterface(IID* pIID) {
    if (!pIID) return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

STDMETHODIMP CConnectionPointImpl::GetConnectionPointContainer(IConnectionPointContainer** pp) {
    if (!pp) return E_POINTER;
    m_container->AddRef();
    *pp = m_container;
    return S_OK;
}

STDMETHODIMP CConnectionPointImpl::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (pdwCookie) *pdwCookie = 0;
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    void* sink = nullptr;
    // The pointer kept is the one answered for m_iid, not pUnkSink; the cast in FireDispEvent
    // depends on that.
    if (FAILED(pUnkSink->QueryInterface(m_iid, &sink)) || !sink) return CONNECT_E_CANNOTCONNECT;
    auto* unk = static_cast<IUnknown*>(sink);
    HRESULT hr = m_sinks.Add(unk, pdwCookie);
    // Add took its own reference if it succeeded, so the one from QueryInterface is dropped either
    // way.
    unk->Release();
    return hr;
}

STDMETHODIMP CConnectionPointImpl::Unadvise(DWORD dwCookie) {
    return m_sinks.Remove(dwCookie);
}

STDMETHODIMP CConnectionPointImpl::EnumConnections(IEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    try {
        return CreateConnectionEnumerator(m_sinks.Snapshot(), ppEnum);
    } catch (const std::bad_alloc&) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
}

// A failing sink does not stop the others; the last failure is returned, so E_FAIL followed by
// S_OK gives E_FAIL.
HRESULT CConnectionPointImpl::FireDispEvent(const DispMember& member, VARIANT* args,
                                            UINT argCount) {
    HRESULT result = S_OK;
    m_sinks.ForEach([&](IUnknown* sink) {
        // The sink answered the dispinterface's IID, so it is an IDispatch.
        HRESULT hr = DispFireEvent(static_cast<IDispatch*>(sink), member, args, argCount);
        if (FAILED(hr)) result = hr;
    });
    return result;
}

namespace {

// A snapshot enumerator: Item is the element type; Traits says how to own it.
template <class Interface, class Item, const IID& Iid, class Traits>
class SnapshotEnum final : public Interface {
  public:
    explicit SnapshotEnum(std::vector<Item> items) : m_items(std::move(items)) {}
    ~SnapshotEnum() {
        for (Item& i : m_items) Traits::Release(i);
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == Iid) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP Next(ULONG celt, Item* out, ULONG* fetched) override {
        if (!out || (celt > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < celt && m_pos < m_items.size(); ++n, ++m_pos) {
            out[n] = m_items[m_pos];
            Traits::AddRef(out[n]);
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        size_t left = m_items.size() - m_pos;
        m_pos += celt < left ? celt : left;
        return celt <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** pp) override {
        if (!pp) return E_POINTER;
        std::vector<Item> copy;
        try {
            copy = m_items;
        } catch (const std::bad_alloc&) {
            *pp = nullptr;
            return E_OUTOFMEMORY;
        }
        for (Item& i : copy) Traits::AddRef(i);
        auto* e = new (std::nothrow) SnapshotEnum(std::move(copy));
        if (!e) return E_OUTOFMEMORY;
        e->m_pos = m_pos;
        *pp = e;
        return S_OK;
    }

  private:
    // Starts at 1: that reference belongs to whoever receives the new enumerator.
    std::atomic<ULONG> m_refs{1};
    std::vector<Item> m_items;
    size_t m_pos = 0;
};

struct PointTraits {
    static void AddRef(IConnectionPoint* p) { p->AddRef(); }
    static void Release(IConnectionPoint* p) { p->Release(); }
};
struct DataTraits {
    static void AddRef(CONNECTDATA& d) { d.pUnk->AddRef(); }
    static void Release(CONNECTDATA& d) { d.pUnk->Release(); }
};

}  // namespace

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, ULONG count,
                                        IEnumConnectionPoints** ppEnum) {
    if (!ppEnum || (count && !points)) return E_POINTER;
    std::vector<IConnectionPoint*> items(points, points + count);
    // The caller keeps its own references to the points, so the enumerator needs one more for
    // each.
    for (IConnectionPoint* p : items) p->AddRef();
    *ppEnum =
        new (std::nothrow) SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*,
                                        IID_IEnumConnectionPoints, PointTraits>(std::move(items));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA> connections,
                                   IEnumConnections** ppEnum) {
    if (!ppEnum) {
        // The caller gave its references away with the vector, so they are dropped here before
        // refusing.
        for (CONNECTDATA& d : connections) d.pUnk->Release();
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow)
        SnapshotEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections, DataTraits>(
            std::move(connections));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
