// Invoke against a member table: selects the member, binds the arguments to the declared
// parameters (reversed order, named arguments, optionals and defaults, coercion), calls the
// thunk and maps a failure to DISP_E_EXCEPTION with the thread's error object.
#include <cstring>
#include <memory>

#include "oleauto/variant_internal.h"
#include "platform/dispatch.h"
#include "platform/errorinfo.h"

using platform_detail::Deref;

namespace {

bool IsRetval(const DispParam& p) {
    return (p.flags & PARAMFLAG_FRETVAL) != 0;
}
// The return value is recognised only in the last position, so PARAMFLAG_FRETVAL on an earlier
// parameter has no effect here.
bool HasRetval(const DispMember& m) {
    return m.paramCount && IsRetval(m.params[m.paramCount - 1]);
}
// A default value makes a parameter optional even without PARAMFLAG_FOPT.
bool IsOptional(const DispParam& p) {
    return (p.flags & (PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT)) != 0;
}

// Put flags are tested first, so a call that also carries method or get bits still resolves to a
// setter or to null. Each request tries its exact kind and then the nearest one, because callers
// do not agree on which flag they send.
const DispMember* Select(const DispInterface& itf, DISPID id, WORD flags) {
    const DispMember* m = nullptr;
    if (flags & DISPATCH_PROPERTYPUT) {
        m = DispFindMember(itf, id, INVOKE_PROPERTYPUT);
        if (!m) m = DispFindMember(itf, id, INVOKE_PROPERTYPUTREF);  // hosts differ for objects
        return m;
    }
    if (flags & DISPATCH_PROPERTYPUTREF) {
        m = DispFindMember(itf, id, INVOKE_PROPERTYPUTREF);
        if (!m) m = DispFindMember(itf, id, INVOKE_PROPERTYPUT);
        return m;
    }
    if (flags & DISPATCH_METHOD) {
        m = DispFindMember(itf, id, INVOKE_FUNC);
        if (!m) m = DispFindMember(itf, id, INVOKE_PROPERTYGET);
        if (m) return m;
    }
    if (flags & DISPATCH_PROPERTYGET) {
        m = DispFindMember(itf, id, INVOKE_PROPERTYGET);
        if (!m) {
            m = DispFindMember(itf, id, INVOKE_FUNC);
            // A function can answer a property read only if it has a return value to hand back.
            if (m && !HasRetval(*m)) m = nullptr;
        }
    }
    return m;
}

// The bound arguments of one call; frees what the binding made when it goes. Members with
// few parameters (nearly all) bind without touching the heap.
class Binding {
  public:
    explicit Binding(UINT n) : m_n(n) {
        if (n > kInline) {
            // One block holds both arrays. With n = 13 it has 26 VARIANTs: slots are entries 0 to
            // 12 and store starts at entry 13.
            m_heap = std::make_unique<VARIANT[]>(2 * size_t(n));
            m_heapOwned = std::make_unique<bool[]>(n);
            slots = m_heap.get();
            store = m_heap.get() + n;
            owned = m_heapOwned.get();
        } else {
            slots = m_inlineSlots;
            store = m_inlineStore;
            owned = m_inlineOwned;
        }
        // Only the first n entries are initialised, the same range the destructor walks; the
        // remaining inline entries must not be read.
        for (UINT i = 0; i < n; ++i) {
            VariantInit(&slots[i]);
            VariantInit(&store[i]);
            owned[i] = false;
        }
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
    ~Binding() {
        for (UINT i = 0; i < m_n; ++i) {
            // A slot not marked owned may borrow the caller's string, array or interface, and
            // clearing it would free the caller's value. The store entries belong to the binding
            // and are cleared regardless.
            if (owned[i]) VariantClear(&slots[i]);
            VariantClear(&store[i]);
        }
    }

    // What the thunk receives: one entry per declared parameter in declaration order, the opposite
    // of rgvarg.
    VARIANT* slots;
    VARIANT* store;  // storage a by-ref slot points at (the retval among them)
    bool* owned;

  private:
    static constexpr UINT kInline = 12;
    const UINT m_n;
    VARIANT m_inlineSlots[kInline];
    VARIANT m_inlineStore[kInline];
    bool m_inlineOwned[kInline];
    std::unique_ptr<VARIANT[]> m_heap;
    std::unique_ptr<bool[]> m_heapOwned;
};

// Builds the default in its literal type; BindMissing then coerces it to the declared type. The
// caller must clear the result, since the VT_BSTR case allocates.
VARIANT DefaultLiteral(const DispDefault& d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = d.vt;
    switch (d.vt) {
        case VT_BSTR:
            v.bstrVal = SysAllocString(d.text ? d.text : u"");
            break;
        case VT_R8:
            v.dblVal = d.real;
            break;
        case VT_DATE:
            v.date = d.real;
            break;
        case VT_BOOL:
            v.boolVal = d.integer ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_ERROR:
            v.scode = SCODE(d.integer);
            break;
        default:
            // Remaining types travel as a 64-bit integer. A default of 5 for a VT_I4 parameter
            // leaves here as VT_I8 and becomes VT_I4 in BindMissing.
            v.vt = VT_I8;
            v.llVal = d.integer;
    }
    return v;
}

// A parameter the caller left out.
HRESULT BindMissing(const DispParam& p, UINT i, LCID lcid, Binding& b) {
    VARIANT& slot = b.slots[i];
    if (!IsOptional(p)) return DISP_E_PARAMNOTOPTIONAL;
    const VARTYPE base = p.vt & ~VT_BYREF;
    if (p.flags & PARAMFLAG_FHASDEFAULT) {
        VARIANT lit = DefaultLiteral(p.def);
        // A by-ref parameter needs storage that outlives this function, so its default is built in
        // store and the slot only points there.
        VARIANT* target = (p.vt & VT_BYREF) ? &b.store[i] : &slot;
        HRESULT hr = base == VT_VARIANT ? VariantCopy(target, &lit)
                                        : VariantChangeTypeEx(target, &lit, lcid, 0, base);
        VariantClear(&lit);
        if (FAILED(hr)) return hr;
        // By-ref defaults sit in store, which the destructor clears anyway; owning the slot as
        // well is needed only for by-value results.
        b.owned[i] = !(p.vt & VT_BYREF);
    } else if (base == VT_VARIANT) {
        VARIANT* target = (p.vt & VT_BYREF) ? &b.store[i] : &slot;
        // An omitted optional Variant is passed as this error value, which is how Automation
        // callees detect the omission.
        target->vt = VT_ERROR;
        target->scode = DISP_E_PARAMNOTFOUND;
    } else if (!(p.vt & VT_BYREF)) {
        slot.vt = p.vt;  // the zero value of the declared type
    }
    if (p.vt & VT_BYREF) {
        // For a typed reference, tagging store with the base type lets the destructor free
        // whatever the thunk writes through the pointer. A Variant reference keeps the type set
        // above, because the thunk sees the whole VARIANT.
        b.store[i].vt = base == VT_VARIANT ? b.store[i].vt : base;
        slot.vt = p.vt;
        slot.byref = base == VT_VARIANT ? static_cast<void*>(&b.store[i])
                                        : static_cast<void*>(&b.store[i].llVal);
    }
    return S_OK;
}

HRESULT BindObject(const DispParam& p, VARIANT& src, VARIANT& slot, bool* owned) {
    VARIANT view;
    HRESULT hr = Deref(src, &view);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // The slot is typed and nulled before the checks, so an Empty argument or a null object
    // reaches the thunk as a null interface pointer.
    slot.vt = p.vt;
    slot.punkVal = nullptr;
    if (view.vt == VT_EMPTY) return S_OK;
    if (view.vt != VT_DISPATCH && view.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (!view.punkVal) return S_OK;
    // The parameter's own interface wins when the table names one; otherwise the plain IDispatch
    // or IUnknown is requested. The reference QueryInterface adds is released through the owned
    // flag.
    const IID& want = p.iid ? *p.iid : (p.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
    void* q = nullptr;
    if (FAILED(view.punkVal->QueryInterface(want, &q)) || !q) return DISP_E_TYPEMISMATCH;
    slot.punkVal = static_cast<IUnknown*>(q);
    *owned = true;
    return S_OK;
}

HRESULT BindByRef(const DispParam& p, VARIANT& src, VARIANT& slot) {
    const VARTYPE base = p.vt & ~VT_BYREF;
    // With identical types the caller's pointer is shared, so what the thunk writes lands directly
    // in the caller's variable.
    if (src.vt == p.vt) {
        if (!src.byref) return DISP_E_TYPEMISMATCH;
        slot = src;
        return S_OK;
    }
    if (src.vt == (VT_BYREF | VT_VARIANT) && src.pvarVal) {
        VARIANT* target = src.pvarVal;
        slot.vt = p.vt;
        if (base == VT_VARIANT) {
            slot.pvarVal = target;
            return S_OK;
        }
        // No coercion happens for references: a converted copy would lose the thunk's write. A
        // VT_I4 reference therefore accepts a Variant holding VT_I4 but not one holding VT_I2.
        if (target->vt != base) return DISP_E_TYPEMISMATCH;
        slot.byref = &target->llVal;
        return S_OK;
    }
    if (base == VT_VARIANT) {  // the caller's own argument stands in for the reference
        slot.vt = p.vt;
        slot.pvarVal = &src;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// A parameter the caller passed as rgvarg[k].
HRESULT BindPresent(const DispParam& p, UINT i, VARIANT& src, LCID lcid, Binding& b) {
    VARIANT& slot = b.slots[i];
    if (p.vt == VT_VARIANT) {
        // This is a shallow copy that stays unowned, so the caller's argument must remain alive
        // throughout the call.
        slot = src;  // unchanged, by-ref forms included
        return S_OK;
    }
    if (p.vt & VT_BYREF) return BindByRef(p, src, slot);
    if (p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN) {
        bool owned = false;
        HRESULT hr = BindObject(p, src, slot, &owned);
        b.owned[i] = owned;
        return hr;
    }
    VARIANT view;
    if (FAILED(Deref(src, &view))) return DISP_E_TYPEMISMATCH;
    // A caller may pass the "missing" marker explicitly to skip an optional parameter in the
    // middle of the list; it is then bound as if it had been left out.
    if (view.vt == VT_ERROR && view.scode == DISP_E_PARAMNOTFOUND && IsOptional(p))
        return BindMissing(p, i, lcid, b);
    // The declared type already: passed as it is (an [in] BSTR stays the caller's).
    if (view.vt == p.vt) {
        slot = view;
        return S_OK;
    }
    if (p.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    HRESULT hr = VariantChangeTypeEx(&slot, &view, lcid, 0, p.vt);
    // Overflow keeps its own code; other conversion failures are reported as a type mismatch.
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    b.owned[i] = true;
    return S_OK;
}

void FillExcepInfo(HRESULT hr, EXCEPINFO* ei) {
    // Old contents are overwritten without being freed. The strings fetched below pass to the
    // caller, who must free them.
    std::memset(ei, 0, sizeof *ei);
    ei->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&ei->bstrSource);
        info->GetDescription(&ei->bstrDescription);
        info->GetHelpFile(&ei->bstrHelpFile);
        info->GetHelpContext(&ei->dwHelpContext);
        info->Release();
    }
}

}  // namespace

// Checks run before any binding, binding before the call, and the Binding destructor frees
// temporaries on every exit after it is built. Arguments reach the thunk only through b.slots.
HRESULT DispInvokeMember(const DispInterface& itf, void* self, DISPID dispIdMember, REFIID riid,
                         LCID lcid, WORD wFlags, DISPPARAMS* dp, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!dp || (dp->cArgs && !dp->rgvarg) || dp->cNamedArgs > dp->cArgs ||
        (dp->cNamedArgs && !dp->rgdispidNamedArgs))
        return E_INVALIDARG;
    const DispMember* m = Select(itf, dispIdMember, wFlags);
    if (!m || !m->thunk) return DISP_E_MEMBERNOTFOUND;

    const bool retval = HasRetval(*m);
    const UINT nIn = m->paramCount - (retval ? 1 : 0);
    const bool put = (m->kind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
    const UINT cArgs = dp->cArgs, cNamed = dp->cNamedArgs;
    if (put) {
        // A put must name exactly one argument, DISPID_PROPERTYPUT, which carries the new value;
        // the other arguments are positional indexes.
        if (cNamed < 1 || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || nIn == 0)
            return DISP_E_PARAMNOTFOUND;
        if (cNamed > 1) return DISP_E_NONAMEDARGS;
        if (cArgs - cNamed > nIn - 1) return DISP_E_BADPARAMCOUNT;
    } else {
        if (cArgs - cNamed > nIn) return DISP_E_BADPARAMCOUNT;
        for (UINT j = 0; j < cNamed; ++j) {
            DISPID id = dp->rgdispidNamedArgs[j];
            // A named argument's id is a parameter index. It must lie past the positional ones,
            // otherwise the same parameter would be supplied twice.
            if (id < 0 || UINT(id) >= nIn || UINT(id) < cArgs - cNamed) {
                if (puArgErr) *puArgErr = j;
                return DISP_E_PARAMNOTFOUND;
            }
        }
    }

    Binding b(m->paramCount);
    const UINT positional = cArgs - cNamed;
    for (UINT i = 0; i < nIn; ++i) {
        int k = -1;  // index into rgvarg
        if (put && i == nIn - 1) {
            // The new value is the named argument, so it sits at the front of rgvarg, yet it binds
            // to the last input parameter.
            k = 0;
        } else if (i < positional) {
            // Positional arguments are stored backwards after the named ones. With cArgs = 3 and
            // cNamed = 1, parameter 0 takes rgvarg[2], parameter 1 takes rgvarg[1], and rgvarg[0]
            // is the named one.
            k = int(cArgs - 1 - i);
        } else if (!put) {
            // Without a break, the last entry wins if an id is repeated.
            for (UINT j = 0; j < cNamed; ++j)
                if (dp->rgdispidNamedArgs[j] == DISPID(i)) k = int(j);
        }
        HRESULT hr = k < 0 ? BindMissing(m->params[i], i, lcid, b)
                           : BindPresent(m->params[i], i, dp->rgvarg[k], lcid, b);
        if (FAILED(hr)) {
            // The reported index refers to rgvarg, not to the parameter list. A missing argument
            // has no such index, so *puArgErr stays untouched.
            if (puArgErr && k >= 0) *puArgErr = UINT(k);
            return hr;
        }
    }
    VARTYPE retType = VT_EMPTY;
    if (retval) {
        const DispParam& p = m->params[nIn];
        retType = p.vt & ~VT_BYREF;
        VARIANT& slot = b.slots[nIn];
        // The thunk writes its result through a pointer even if the caller wants none; the unused
        // value is then freed with store.
        slot.vt = p.vt | VT_BYREF;
        slot.byref = retType == VT_VARIANT ? static_cast<void*>(&b.store[nIn])
                                           : static_cast<void*>(&b.store[nIn].llVal);
    }
    if (pVarResult) VariantInit(pVarResult);

    // A failure that sets no error information must not pick up an older description.
    SetErrorInfo(0, nullptr);
    HRESULT hr = m->thunk(self, b.slots);
    // self may be gone now (a host can release the object inside an event).
    if (retval) {
        VARIANT& store = b.store[nIn];
        // The thunk wrote only the raw value, so the type is added now. This is done on failure
        // too, letting the destructor free by type.
        if (retType != VT_VARIANT) store.vt = retType;
        if (SUCCEEDED(hr) && pVarResult) {
            *pVarResult = store;
            // Ownership has moved to *pVarResult; without this reset the destructor would free the
            // result a second time.
            VariantInit(&store);
        }
    }
    // Without an EXCEPINFO to fill, the thunk's own HRESULT is returned instead of
    // DISP_E_EXCEPTION.
    if (FAILED(hr) && pExcepInfo) {
        FillExcepInfo(hr, pExcepInfo);
        return DISP_E_EXCEPTION;
    }
    return hr;
}
