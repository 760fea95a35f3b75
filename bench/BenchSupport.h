// What the benchmarks that drive the component share: a component with an advised sink,
// VARIANT arguments and the median.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/CzevFtpKyrCom.h"
#include "platform/windows.h"

namespace zev::bench {

// A new component whose events go to sink until this is destroyed.
class AdvisedComponent {
  public:
    explicit AdvisedComponent(IUnknown* sink) {
        void* p = nullptr;
        if (FAILED(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom, &p)))
            throw std::runtime_error("cannot create the component");
        ftp = static_cast<IzevFtpKyrCom*>(p);
        IConnectionPointContainer* container = nullptr;
        ftp->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        container->FindConnectionPoint(DIID__IzevFtpKyrComEvents, &point_);
        container->Release();
        point_->Advise(sink, &cookie_);
    }
    ~AdvisedComponent() {
        point_->Unadvise(cookie_);
        point_->Release();
        ftp->Release();
    }
    AdvisedComponent(const AdvisedComponent&) = delete;
    AdvisedComponent& operator=(const AdvisedComponent&) = delete;

    IzevFtpKyrCom* ftp = nullptr;

  private:
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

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
