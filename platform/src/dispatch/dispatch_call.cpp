// Outgoing calls through IDispatch: events to sinks and calls by name.
#include <vector>

#include "platform/dispatch.h"

namespace {

// The arguments last-first, as DISPPARAMS holds them; on the stack for the usual few.
class Reversed {
  public:
    Reversed(VARIANT* args, UINT n) {
        if (n > kInline) {
            m_heap.resize(n);
            m_data = m_heap.data();
        }
        for (UINT i = 0; i < n; ++i) m_data[i] = args[n - 1 - i];
        if (n == 0) m_data = nullptr;
    }
    VARIANT* data() { return m_data; }

  private:
    static constexpr UINT kInline = 16;
    VARIANT m_inline[kInline];
    std::vector<VARIANT> m_heap;
    VARIANT* m_data = m_inline;
};

}  // namespace

HRESULT DispFireEvent(IDispatch* sink, const DispMember& member, VARIANT* args, UINT argCount) {
    if (!sink || (argCount && !args)) return E_INVALIDARG;
    // Shallow copies: by-ref arguments still point at the caller's storage, and the sink must
    // not free by-value ones.
    Reversed rev(args, argCount);
    DISPPARAMS dp{rev.data(), nullptr, argCount, 0};
    return sink->Invoke(member.dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr,
                        nullptr, nullptr);
}

HRESULT DispCallByName(IDispatch* target, const OLECHAR* name, WORD wFlags, VARIANT* args,
                       UINT argCount, VARIANT* pVarResult, EXCEPINFO* pExcepInfo) {
    if (!target || !name || (argCount && !args)) return E_INVALIDARG;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    Reversed rev(args, argCount);
    DISPID putId = DISPID_PROPERTYPUT;
    const bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS dp{rev.data(), put ? &putId : nullptr, argCount, put && argCount ? 1u : 0u};
    UINT argErr = 0;
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &dp, pVarResult, pExcepInfo,
                          &argErr);
}
