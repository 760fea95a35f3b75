// The cost of one late-bound call through the table-driven IDispatch: a method with two LONG
// arguments passed as LONG, the same passed as text (coerced), a property get returning a BSTR,
// and an event fired to a table-driven sink with a by-ref argument. Prints nanoseconds a call.
#include <chrono>
#include <cstdio>

#include "platform/dispatch.h"

namespace {

// The vtable side of the benchmark. The table below reaches these methods by dispatch id, and the
// timed calls go through Invoke or DispFireEvent instead of calling them directly.
struct IBench : IDispatch {
    STDMETHOD(Add)(LONG a, LONG b, LONG* r) PURE;
    STDMETHOD(get_Name)(BSTR* r) PURE;
    STDMETHOD(Progress)(LONG done, BSTR what, VARIANT_BOOL* cancel) PURE;
};

IBench* B(void* s) {
    return static_cast<IBench*>(s);
}
// The caller passes only a and b. The entry marked PARAMFLAG_FRETVAL stands for the result, which
// Invoke's caller receives in its result VARIANT.
const DispParam kAdd[] = {{u"a", VT_I4, PARAMFLAG_FIN},
                          {u"b", VT_I4, PARAMFLAG_FIN},
                          {u"r", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kName[] = {{u"r", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}};
const DispParam kProgress[] = {{u"done", VT_I4, PARAMFLAG_FIN},
                               {u"what", VT_BSTR, PARAMFLAG_FIN},
                               {u"cancel", VT_BYREF | VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOUT}};
// Each thunk reads its arguments in declaration order, so a[0] is the first parameter. The count
// beside each parameter array must match its length, and Progress must stay at index 2 because
// main passes kMembers[2] to DispFireEvent.
const DispMember kMembers[] = {
    {1, u"Add", INVOKE_FUNC, kAdd, 3, nullptr,
     [](void* s, VARIANT* a) { return B(s)->Add(a[0].lVal, a[1].lVal, a[2].plVal); }},
    {2, u"Name", INVOKE_PROPERTYGET, kName, 1, nullptr,
     [](void* s, VARIANT* a) { return B(s)->get_Name(a[0].pbstrVal); }},
    {3, u"Progress", INVOKE_FUNC, kProgress, 3, nullptr,
     [](void* s, VARIANT* a) { return B(s)->Progress(a[0].lVal, a[1].bstrVal, a[2].pboolVal); }},
};
constexpr DispInterface kTable{u"IBench", &IID_NULL, kMembers, 3};

class Bench final : public IDispatchImpl<IBench, kTable> {
  public:
    // Hands out the object for whatever interface is asked and takes no reference, which works
    // because the counts below are constants.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        return S_OK;
    }
    // The object lives on main's stack, so the counts are fixed and no Release can reach zero and
    // delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Add(LONG a, LONG b, LONG* r) override {
        *r = a + b;
        return S_OK;
    }
    // Allocates a new string on each call, and the caller has to free it.
    STDMETHODIMP get_Name(BSTR* r) override {
        *r = SysAllocString(u"ftp.example.com");
        return S_OK;
    }
    // Writes the by-ref argument on each call. The benchmark passes only non-negative values, so
    // cancel comes back as VARIANT_FALSE.
    STDMETHODIMP Progress(LONG done, BSTR, VARIANT_BOOL* cancel) override {
        *cancel = done < 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
};

template <class F>
void Measure(const char* what, F call) {
    constexpr int kCalls = 2000000;
    for (int i = 0; i < 1000; ++i) call(i);  // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) call(i);
    // The divisor is kCalls alone because the warm-up calls ran before the clock started. The time
    // includes the work of the lambda around the call.
    double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        kCalls;
    std::printf("%-40s %8.1f ns/call\n", what, ns);
}

}  // namespace

int main() {
    Bench b;
    VARIANT args[2];
    args[0].vt = args[1].vt = VT_I4;
    args[0].lVal = 2;
    args[1].lVal = 40;
    // DISPPARAMS holds arguments last first, so args[1] is a and args[0] is b: this calls Add(40,
    // 2).
    DISPPARAMS dp{args, nullptr, 2, 0};
    Measure("Invoke Add(LONG, LONG)", [&](int) {
        VARIANT r;
        b.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    });
    VARIANT text[2];
    text[0].vt = text[1].vt = VT_BSTR;
    text[0].bstrVal = SysAllocString(u"2");
    text[1].bstrVal = SysAllocString(u"40");
    DISPPARAMS dpText{text, nullptr, 2, 0};
    Measure("Invoke Add(\"40\", \"2\") coerced", [&](int) {
        VARIANT r;
        b.Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dpText, &r, nullptr, nullptr);
    });
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Measure("Invoke get Name (BSTR result)", [&](int) {
        VARIANT r;
        VariantInit(&r);
        b.Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
        // Frees the BSTR that get_Name allocated. Without it each of the two million calls would
        // leak a string.
        VariantClear(&r);
    });
    BSTR what = SysAllocString(u"/pub/file.bin");
    Measure("DispFireEvent Progress(LONG, BSTR, BOOL*)", [&](int i) {
        VARIANT_BOOL cancel = VARIANT_FALSE;
        // Unlike the DISPPARAMS above, this array is in declaration order: done, what, cancel. The
        // event borrows the one string allocated outside the loop, so ev is not cleared here and
        // the string is freed once, after the measurement.
        VARIANT ev[3];
        ev[0].vt = VT_I4;
        ev[0].lVal = i;
        ev[1].vt = VT_BSTR;
        ev[1].bstrVal = what;
        ev[2].vt = VT_BYREF | VT_BOOL;
        ev[2].pboolVal = &cancel;
        DispFireEvent(&b, kMembers[2], ev, 3);
    });
    SysFreeString(what);
    SysFreeString(text[0].bstrVal);
    SysFreeString(text[1].bstrVal);
    return 0;
}
