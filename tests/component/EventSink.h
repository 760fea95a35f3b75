// A host-side event sink for _IzevFtpKyrComEvents: records every call as it arrived on the
// wire (DISPID and the argument variants in Invoke's reversed order) and runs an optional
// action inside the call, as a host's handler would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

struct RecordedCall {
    DISPID dispid;
    std::vector<VARTYPE> types;         // declared order
    std::vector<std::u16string> texts;  // VT_BSTR values in declared order
    std::vector<LONG> numbers;          // VT_I4 / VT_I2 values in declared order
};

class TestEventSink final : public IDispatch {
  public:
    using Action = std::function<void(DISPID, DISPPARAMS*)>;

    explicit TestEventSink(std::vector<std::string>* journal = nullptr, std::string name = {})
        : m_journal(journal), m_name(std::move(name)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IzevFtpKyrComEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        RecordedCall call{id, {}, {}, {}};
        EXPECT_TRUE(IsEqualGUID(riid, IID_NULL));
        EXPECT_EQ(lcid, 0x400u);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        EXPECT_EQ(params->cNamedArgs, 0u);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(excep, nullptr);
        EXPECT_EQ(argErr, nullptr);
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& v = params->rgvarg[i];
            call.types.push_back(v.vt);
            if (v.vt == VT_BSTR)
                call.texts.emplace_back(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
            if (v.vt == VT_I4) call.numbers.push_back(v.lVal);
            if (v.vt == VT_I2) call.numbers.push_back(v.iVal);
        }
        calls.push_back(call);
        if (m_journal) m_journal->push_back(m_name);
        if (action) action(id, params);
        return failWith;
    }

    std::vector<RecordedCall> calls;
    Action action;
    HRESULT failWith = S_OK;
    ULONG m_refs = 0;

  private:
    std::vector<std::string>* m_journal;
    std::string m_name;
};
