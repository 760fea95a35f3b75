// A small in-process server for the runtime tests: "Zev.SampleCounter", a dual interface served
// by the table-driven dispatcher, registered by its own registry script.
#include <atomic>
#include <new>
#include <string>

#include "platform/dispatch.h"
#include "platform/errorinfo.h"
#include "platform/module.h"
#include "platform/registrar.h"

namespace {

// {3C2E5A10-7D4B-4E21-9A55-0B1C2D3E4F50}
constexpr CLSID CLSID_SampleCounter{
    0x3C2E5A10, 0x7D4B, 0x4E21, {0x9A, 0x55, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50}};
// Differs from the class id only in the first field, which ends in 11 instead of 10.
constexpr IID IID_ISampleCounter{
    0x3C2E5A11, 0x7D4B, 0x4E21, {0x9A, 0x55, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50}};

// One script serves both registration and removal. The braced id in the text must match
// CLSID_SampleCounter, because activation passes the registered id to DllGetClassObject. %MODULE%
// is filled in by RunScript with the path of this library. As in ATL registrar scripts, NoRemove
// protects the shared CLSID key when the server is unregistered, while ForceRemove replaces the
// server's own key.
const char kScript[] = R"(HKCR
{
    Zev.SampleCounter.1 = s 'SampleCounter Class'
    {
        CLSID = s '{3C2E5A10-7D4B-4E21-9A55-0B1C2D3E4F50}'
    }
    Zev.SampleCounter = s 'SampleCounter Class'
    {
        CurVer = s 'Zev.SampleCounter.1'
    }
    NoRemove CLSID
    {
        ForceRemove {3C2E5A10-7D4B-4E21-9A55-0B1C2D3E4F50} = s 'SampleCounter Class'
        {
            ProgID = s 'Zev.SampleCounter.1'
            VersionIndependentProgID = s 'Zev.SampleCounter'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
})";

// Counts everything that must keep the library loaded: live SampleCounter objects, references to
// the factory and LockServer calls. DllCanUnloadNow compares it with zero.
std::atomic<LONG> g_locks{0};

struct ISampleCounter : IDispatch {
    STDMETHOD(Add)(LONG amount, LONG* total) PURE;
    STDMETHOD(get_Total)(LONG* total) PURE;
    STDMETHOD(get_Label)(BSTR* label) PURE;
    STDMETHOD(put_Label)(BSTR label) PURE;
    STDMETHOD(Fail)(BSTR description) PURE;
};

// The table's thunks receive the object as void*, so the pointer must have started out as an
// ISampleCounter*. A pointer to the ISupportErrorInfo base would have a different address and this
// cast would not correct it.
ISampleCounter* C(void* s) {
    return static_cast<ISampleCounter*>(s);
}

// The amount may be left out and then counts as 1. The total is the return value, passed to the
// method as a pointer.
const DispParam kAdd[] = {{u"amount", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT,
                           nullptr, DispDefault{VT_I4, 1}},
                          {u"total", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kTotal[] = {{u"total", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kLabelGet[] = {{u"label", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kLabelPut[] = {{u"label", VT_BSTR, PARAMFLAG_FIN}};
const DispParam kFail[] = {{u"description", VT_BSTR, PARAMFLAG_FIN}};

// Each row joins a dispatch id, name and call kind to a thunk that unpacks the arguments. The
// thunk's indices follow the parameter array, return value included: for Add, a[0] is the amount
// and a[1] the pointer for the total. The count beside each array must match its length. Label has
// two rows under id 3, told apart by get and put.
const DispMember kMembers[] = {
    {1, u"Add", INVOKE_FUNC, kAdd, 2, u"Adds to the total",
     [](void* s, VARIANT* a) { return C(s)->Add(a[0].lVal, a[1].plVal); }},
    {2, u"Total", INVOKE_PROPERTYGET, kTotal, 1, nullptr,
     [](void* s, VARIANT* a) { return C(s)->get_Total(a[0].plVal); }},
    {3, u"Label", INVOKE_PROPERTYGET, kLabelGet, 1, nullptr,
     [](void* s, VARIANT* a) { return C(s)->get_Label(a[0].pbstrVal); }},
    {3, u"Label", INVOKE_PROPERTYPUT, kLabelPut, 1, nullptr,
     [](void* s, VARIANT* a) { return C(s)->put_Label(a[0].bstrVal); }},
    {4, u"Fail", INVOKE_FUNC, kFail, 1, nullptr,
     [](void* s, VARIANT* a) { return C(s)->Fail(a[0].bstrVal); }},
};
constexpr DispInterface kDispatch{u"ISampleCounter", &IID_ISampleCounter, kMembers,
                                  sizeof kMembers / sizeof *kMembers};

// The object behind the dispatch table. It has two COM bases, each with its own IUnknown, so
// QueryInterface has to choose one of them as the identity.
class SampleCounter final : public IDispatchImpl<ISampleCounter, kDispatch>,
                            public ISupportErrorInfo {
  public:
    SampleCounter() { ++g_locks; }
    ~SampleCounter() { --g_locks; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown is answered with the same pointer as ISampleCounter, since COM compares
        // IUnknown pointers to tell whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ISampleCounter) {
            *ppv = static_cast<ISampleCounter*>(this);
        } else if (riid == IID_ISupportErrorInfo) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because the member is gone once the object deletes
        // itself.
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    // S_OK tells a caller that error info left after a failed ISampleCounter call belongs to that
    // call.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IID_ISampleCounter ? S_OK : S_FALSE;
    }

    STDMETHODIMP Add(LONG amount, LONG* total) override {
        if (!total) return E_POINTER;
        *total = m_total += amount;
        return S_OK;
    }
    STDMETHODIMP get_Total(LONG* total) override {
        if (!total) return E_POINTER;
        *total = m_total;
        return S_OK;
    }
    // Hands out a fresh copy that the caller must free, so the stored label is not exposed.
    STDMETHODIMP get_Label(BSTR* label) override {
        if (!label) return E_POINTER;
        *label = m_label.Copy();
        return S_OK;
    }
    STDMETHODIMP put_Label(BSTR label) override {
        m_label = CComBSTR(label);
        return S_OK;
    }
    // Describes the failure in an error object, attaches it to the current thread and returns a
    // custom failure code. The caller then fetches the description separately from the HRESULT.
    STDMETHODIMP Fail(BSTR description) override {
        ICreateErrorInfo* create = nullptr;
        if (FAILED(CreateErrorInfo(&create))) return E_OUTOFMEMORY;
        create->SetDescription(description);
        create->SetSource(const_cast<LPOLESTR>(u"Zev.SampleCounter.1"));
        create->SetGUID(IID_ISampleCounter);
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            // SetErrorInfo holds its own reference, so both local references can be dropped.
            info->Release();
        }
        create->Release();
        // Severity 1, facility 10 and code 1234 combine to 0x800A04D2.
        return MAKE_HRESULT(1, FACILITY_CONTROL, 1234);
    }

  private:
    // Starts at 1 for the creator, which CreateInstance gives up with its Release.
    std::atomic<ULONG> m_refs{1};
    LONG m_total = 0;
    CComBSTR m_label;
};

// Class factory with static lifetime: references to it are never counted down to a delete. AddRef
// and Release instead move g_locks, so a held factory keeps the library loaded, and they return
// fixed nonzero values.
class Factory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        ++g_locks;
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override {
        --g_locks;
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* obj = new (std::nothrow) SampleCounter;
        if (!obj) return E_OUTOFMEMORY;
        // A successful query raises the count from 1 to 2 and the Release below leaves the caller
        // with the only reference. If the query fails, the same Release takes the count to 0 and
        // destroys the object.
        HRESULT hr = obj->QueryInterface(riid, ppv);
        obj->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

HRESULT RunScript(bool doRegister) {
    char path[4096];
    // An address inside this library identifies its own module, where a null module handle would
    // name the host program.
    HMODULE self = ModuleFromAddress(reinterpret_cast<const void*>(&RunScript));
    DWORD n = GetModuleFileNameA(self, path, sizeof path);
    // Zero means failure, and a length that fills the buffer means the path may be cut short. A
    // truncated path must not reach the registry.
    if (n == 0 || n >= sizeof path) return SELFREG_E_CLASS;
    HRESULT hr = RegistrarRunScript(kScript, doRegister, {{"MODULE", path}});
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,
                                                                            REFIID riid,
                                                                            LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // This library serves one class, and the output is already null when another is asked for.
    if (rclsid != CLSID_SampleCounter) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_FALSE asks the runtime to keep the library loaded while objects, factory references or
    // server locks remain.
    return g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return RunScript(true);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return RunScript(false);
}
