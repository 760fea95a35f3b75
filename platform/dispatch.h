// Table-driven IDispatch. Each dual interface (and each event dispinterface) is described by a
// DispInterface: its members with DISPID, name, kind, parameters and a thunk that calls the
// vtable. One engine answers GetIDsOfNames and Invoke from that table, and fires events to
// sinks' IDispatch::Invoke from the same table.
//
// Thunk slots. The engine calls thunk(self, slots), slots[i] standing for params[i] (in vtable
// order, the retval last). What the thunk passes to the vtable member for a declared type:
//   by value  VT_I2 .iVal  VT_I4 .lVal  VT_INT .intVal  VT_UI1 .bVal  VT_I8 .llVal
//             VT_R8 .dblVal  VT_DATE .date  VT_BOOL .boolVal  VT_ERROR .scode
//             VT_BSTR .bstrVal (owned by the engine: the member must not free it)
//             VT_DISPATCH .pdispVal / VT_UNKNOWN .punkVal (already QueryInterface'd for
//             DispParam::iid when given: static_cast it to that interface; may be NULL)
//             VT_ARRAY|VT_UI1 (and other arrays) .parray
//             VT_VARIANT: the slot itself, slots[i] (passed unchanged, by-ref forms included)
//   by ref    VT_BYREF|x: the matching pointer member (.piVal .plVal .pintVal .pbVal .pllVal
//             .pdblVal .pdate .pboolVal .pbstrVal .ppdispVal .ppunkVal .pparray .pvarVal);
//             [out, retval] slots point at engine storage that starts zeroed (VT_EMPTY for a
//             VARIANT) and is moved into pVarResult after the call.
// Example, for HRESULT put_Port(LONG) and HRESULT get_Host(BSTR*):
//   [](void* self, VARIANT* a) { return static_cast<IFoo*>(self)->put_Port(a[0].lVal); }
//   [](void* self, VARIANT* a) { return static_cast<IFoo*>(self)->get_Host(a[0].pbstrVal); }
#pragma once

#include "platform/oleauto.h"

constexpr USHORT PARAMFLAG_NONE = 0x00;
constexpr USHORT PARAMFLAG_FIN = 0x01;
constexpr USHORT PARAMFLAG_FOUT = 0x02;
constexpr USHORT PARAMFLAG_FLCID = 0x04;
constexpr USHORT PARAMFLAG_FRETVAL = 0x08;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;

enum INVOKEKIND : WORD {
    INVOKE_FUNC = DISPATCH_METHOD,
    INVOKE_PROPERTYGET = DISPATCH_PROPERTYGET,
    INVOKE_PROPERTYPUT = DISPATCH_PROPERTYPUT,
    INVOKE_PROPERTYPUTREF = DISPATCH_PROPERTYPUTREF,
};

// The default of an optional parameter (PARAMFLAG_FHASDEFAULT), as a literal. vt is the type
// of the literal; the engine coerces it to the parameter's type.
struct DispDefault {
    VARTYPE vt = VT_EMPTY;
    LONGLONG integer = 0;  // VT_I2, VT_I4, VT_I8, VT_INT, VT_UI1, VT_ERROR; VT_BOOL as -1 / 0
    double real = 0;       // VT_R8, VT_DATE
    const OLECHAR* text = nullptr;  // VT_BSTR
};

struct DispParam {
    const OLECHAR* name;
    VARTYPE vt;                // as in the vtable signature: VT_BYREF|x for pointer parameters
    USHORT flags;              // PARAMFLAG_*
    const IID* iid = nullptr;  // interface parameters: the interface asked of the argument
    DispDefault def = {};
};

using DispThunk = HRESULT (*)(void* self, VARIANT* slots);

struct DispMember {
    DISPID dispid;
    const OLECHAR* name;
    INVOKEKIND kind;
    const DispParam* params;  // nullptr when paramCount is 0
    UINT paramCount;
    const OLECHAR* helpString;
    DispThunk thunk;  // nullptr for members of a dispinterface (events)
};

struct DispInterface {
    const OLECHAR* name;
    const IID* iid;
    const DispMember* members;
    UINT memberCount;
};

// Members are found by DISPID and kind; a property's get and put share one DISPID.
const DispMember* DispFindMember(const DispInterface& itf, DISPID dispid, WORD kinds);
const DispMember* DispFindMemberByName(const DispInterface& itf, const OLECHAR* name);

// Names compare case-insensitively. rgszNames[0] names the member, the others its parameters
// (their DISPIDs are the parameters' positions). Unknown names get DISPID_UNKNOWN and the call
// returns DISP_E_UNKNOWNNAME.
HRESULT DispGetIDsOfNames(const DispInterface& itf, REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                          DISPID* rgDispId);

// Invoke against the table. self is the interface pointer the thunks cast back. Clears the
// thread's error object before the call; a failing member with pExcepInfo gives
// DISP_E_EXCEPTION and EXCEPINFO from the error object. self is not touched after the member
// returns.
HRESULT DispInvokeMember(const DispInterface& itf, void* self, DISPID dispIdMember, REFIID riid,
                         LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr);

// Outgoing call of an event member to a sink: args in declared order (by-ref arguments as
// VT_BYREF variants); the engine reverses them and calls
// Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, ..., NULL, NULL, NULL).
HRESULT DispFireEvent(IDispatch* sink, const DispMember& member, VARIANT* args, UINT argCount);

// Host-side convenience: GetIDsOfNames then Invoke with args in declared order.
HRESULT DispCallByName(IDispatch* target, const OLECHAR* name, WORD wFlags, VARIANT* args,
                       UINT argCount, VARIANT* pVarResult, EXCEPINFO* pExcepInfo = nullptr);

// The IDispatch half of a dual interface, driven by Table. Derive the implementation class
// from IDispatchImpl<IFoo, kIFooDispatch> instead of IFoo.
template <class Interface, const DispInterface& Table>
class IDispatchImpl : public Interface {
  public:
    static const DispInterface& DispatchTable() { return Table; }

    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                               DISPID* rgDispId) override {
        return DispGetIDsOfNames(Table, riid, rgszNames, cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
        return DispInvokeMember(Table, static_cast<Interface*>(this), dispIdMember, riid, lcid,
                                wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
};
