/*
 * Keeps one COM error object per thread, so that a failing callee can leave details for its
 * caller. A callee creates an object, fills it in through ICreateErrorInfo, queries it for
 * IErrorInfo and stores that with SetErrorInfo. The caller then takes it with GetErrorInfo, which
 * empties the slot. The slot owns a reference from the store until the take, a replacement or the
 * end of the thread.
 */
#include "platform/errorinfo.h"

#include <atomic>
#include <new>

namespace {

// The error object: written through ICreateErrorInfo, read through IErrorInfo.
class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both bases derive from IUnknown, so this object contains two of them. Answering IUnknown
        // always through ICreateErrorInfo keeps its identity pointer the same whichever interface
        // is asked.
        if (riid == IID_IUnknown || riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else if (riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_refs is gone once the object is deleted.
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    STDMETHODIMP SetGUID(REFGUID rguid) override {
        m_guid = rguid;
        return S_OK;
    }
    STDMETHODIMP SetSource(LPOLESTR s) override { return Assign(m_source, s); }
    STDMETHODIMP SetDescription(LPOLESTR s) override { return Assign(m_description, s); }
    STDMETHODIMP SetHelpFile(LPOLESTR s) override { return Assign(m_helpFile, s); }
    STDMETHODIMP SetHelpContext(DWORD c) override {
        m_helpContext = c;
        return S_OK;
    }

    STDMETHODIMP GetGUID(GUID* p) override {
        if (!p) return E_INVALIDARG;
        *p = m_guid;
        return S_OK;
    }
    STDMETHODIMP GetSource(BSTR* p) override { return Get(m_source, p); }
    STDMETHODIMP GetDescription(BSTR* p) override { return Get(m_description, p); }
    STDMETHODIMP GetHelpFile(BSTR* p) override { return Get(m_helpFile, p); }
    STDMETHODIMP GetHelpContext(DWORD* p) override {
        if (!p) return E_INVALIDARG;
        *p = m_helpContext;
        return S_OK;
    }

  private:
    static HRESULT Assign(CComBSTR& field, LPOLESTR s) {
        // The copy is made before the field is touched, so a failed allocation leaves the old text
        // in place. A null s clears the field.
        CComBSTR fresh(s);
        if (s && !fresh) return E_OUTOFMEMORY;
        field = std::move(fresh);
        return S_OK;
    }
    static HRESULT Get(const CComBSTR& field, BSTR* p) {
        if (!p) return E_INVALIDARG;
        *p = field.Copy();
        // A field that was not set gives a null string with S_OK; null counts as a failure only
        // when there was text to copy. The caller owns the copy.
        return (field.m_str && !*p) ? E_OUTOFMEMORY : S_OK;
    }

    // Starts at one, the reference that CreateErrorInfo hands to its caller.
    std::atomic<ULONG> m_refs{1};
    GUID m_guid{};
    CComBSTR m_source, m_description, m_helpFile;
    DWORD m_helpContext = 0;
};

// Releases the thread's error object when the thread ends.
struct ThreadErrorSlot {
    IErrorInfo* info = nullptr;
    ~ThreadErrorSlot() {
        if (info) info->Release();
    }
};
thread_local ThreadErrorSlot t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorObject;
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // Taken before the old object is released, so storing the object that is already in the slot
    // does not destroy it. A null perrinfo just empties the slot.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = t_error.info;
    t_error.info = perrinfo;
    // Released last, when the slot already holds its new value, in case the destructor calls back
    // here.
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = t_error.info;
    // The slot's reference passes to the caller, so there is no AddRef. A second call in a row
    // finds nothing and returns S_FALSE.
    t_error.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
