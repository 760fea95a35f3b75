// A host process: creates a component by ProgID and calls it late-bound through IDispatch, the
// way script hosts do. Prints what it got; exits 0 when every call did what it should.
#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/comruntime.h"
#include "platform/dispatch.h"

namespace {

// Returns 1 for a failed check, so the caller can add the results up and still run the remaining
// calls.
int Check(bool ok, const char* what) {
    if (!ok) std::printf("FAILED %s\n", what);
    return ok ? 0 : 1;
}

}  // namespace

// The exit code tells where it stopped: 2 for COM initialization, 3 for the ProgID lookup, 4 for
// creation, and 1 when a later check failed. The calls share one counter object, so their order
// determines the expected totals.
int main(int argc, char** argv) {
    const std::u16string progid = Utf8ToUtf16(argc > 1 ? argv[1] : "Zev.SampleCounter");
    if (FAILED(CoInitialize(nullptr))) return 2;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
    if (FAILED(hr)) {
        std::printf("CLSIDFromProgID 0x%08X\n", unsigned(hr));
        return 3;
    }
    IDispatch* counter = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&counter));
    if (FAILED(hr)) {
        std::printf("CoCreateInstance 0x%08X\n", unsigned(hr));
        return 4;
    }
    int failures = 0;
    CComVariant result, arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(u"5");  // coerced to the declared LONG
    // The lower-case name shows that lookup ignores case. Method and property-get flags are passed
    // together, as a script host does when the syntax does not tell which is meant.
    failures += Check(DispCallByName(counter, u"add", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &arg,
                                     1, &result) == S_OK &&
                          result.vt == VT_I4 && result.lVal == 5,
                      "Add(\"5\")");
    result.Clear();
    // With no argument the declared default of 1 is added to the earlier 5, which gives 6.
    failures +=
        Check(DispCallByName(counter, u"Add", DISPATCH_METHOD, nullptr, 0, &result) == S_OK &&
                  result.lVal == 6,
              "Add() with its default");
    CComVariant label;
    label.vt = VT_BSTR;
    label.bstrVal = SysAllocString(u"hello");
    failures +=
        Check(DispCallByName(counter, u"Label", DISPATCH_PROPERTYPUT, &label, 1, nullptr) == S_OK,
              "Label put");
    result.Clear();
    failures += Check(
        DispCallByName(counter, u"LABEL", DISPATCH_PROPERTYGET, nullptr, 0, &result) == S_OK &&
            result.vt == VT_BSTR && std::u16string(result.bstrVal) == u"hello",
        "Label get");
    EXCEPINFO ei{};
    CComVariant why;
    why.vt = VT_BSTR;
    why.bstrVal = SysAllocString(u"as asked");
    // The method's own failure code arrives in scode, while the call itself returns
    // DISP_E_EXCEPTION. The description and source come from the error object that Fail attached
    // to the thread.
    hr = DispCallByName(counter, u"Fail", DISPATCH_METHOD, &why, 1, nullptr, &ei);
    failures +=
        Check(hr == DISP_E_EXCEPTION && ei.scode == MAKE_HRESULT(1, FACILITY_CONTROL, 1234) &&
                  ei.bstrDescription && std::u16string(ei.bstrDescription) == u"as asked" &&
                  ei.bstrSource && std::u16string(ei.bstrSource) == u"Zev.SampleCounter.1",
              "Fail raises an exception with its error info");
    ClearExcepInfo(&ei);
    result.Clear();
    // Fail leaves the total alone, so 6 is printed when the two additions worked.
    DispCallByName(counter, u"Total", DISPATCH_PROPERTYGET, nullptr, 0, &result);
    std::printf("total %d\n", int(result.lVal));
    // The object must be released while COM is still initialized.
    counter->Release();
    CoUninitialize();
    return failures ? 1 : 0;
}
