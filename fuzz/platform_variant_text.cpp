// Text coerced to every scalar type, as Invoke does with script arguments: no crash, no
// undefined behaviour, and a success always yields the asked type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/oleauto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CComVariant text;
    text.vt = VT_BSTR;
    text.bstrVal =
        SysAllocStringByteLen(reinterpret_cast<const char*>(data), UINT(size & ~size_t(1)));
    static constexpr VARTYPE kTargets[] = {VT_I1,   VT_UI1,  VT_I2,    VT_UI2,  VT_I4,  VT_UI4,
                                           VT_I8,   VT_UI8,  VT_INT,   VT_R4,   VT_R8,  VT_CY,
                                           VT_DATE, VT_BOOL, VT_ERROR, VT_NULL, VT_BSTR};
    for (VARTYPE vt : kTargets) {
        CComVariant out;
        HRESULT hr = VariantChangeType(&out, &text, 0, vt);
        if (SUCCEEDED(hr) && out.vt != vt) std::abort();
        // And back to text: every value a conversion made has a text form.
        if (SUCCEEDED(hr) && vt != VT_NULL) {
            CComVariant back;
            if (FAILED(VariantChangeType(&back, &out, 0, VT_BSTR)) && vt != VT_DATE) std::abort();
        }
    }
    return 0;
}
