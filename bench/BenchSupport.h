// What the benchmarks that drive the component share: VARIANT arguments and the median.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace zev::bench {

// A VARIANT argument that owns what it holds.
struct Variant {
    Variant() { V_VT(&v) = VT_ERROR, V_ERROR(&v) = DISP_E_PARAMNOTFOUND; }  // left out
    explicit Variant(const std::string& text) {
        V_VT(&v) = VT_BSTR;
        const std::u16string w = Utf8ToUtf16(text);
        V_BSTR(&v) = SysAllocStringLen(w.data(), UINT(w.size()));
    }
    explicit Variant(LONG n) { V_VT(&v) = VT_I4, V_I4(&v) = n; }
    ~Variant() { VariantClear(&v); }
    Variant(const Variant&) = delete;
    VARIANT v;
};

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace zev::bench
