// What the benchmarks that drive the component share: an event sink, a component with it
// advised, VARIANT arguments, the text of a failure, and (from BenchRatios.h) the per-round
// ratios of interleaved rounds.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchRatios.h"
#include "component/CzevFtpKyrCom.h"
#include "platform/codepage.h"
#include "platform/windows.h"

namespace zev::bench {

// The IDispatch plumbing of an event sink that lives on the stack; each event goes to OnEvent.
class EventSink : public IDispatch {
  public:
    virtual ~EventSink() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) ||
            IsEqualGUID(riid, DIID__IzevFtpKyrComEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        OnEvent(id, *params);
        return S_OK;
    }

  protected:
    virtual void OnEvent(DISPID id, DISPPARAMS& params) = 0;
};

// An event sink that accepts an SFTP server's host key and ignores every other event.
class HostKeyAcceptingSink final : public EventSink {
    void OnEvent(DISPID id, DISPPARAMS& params) override {
        if (id == _IzevFtpKyrComEventsIds::HostFingerprint)
            *params.rgvarg[0].pboolVal = VARIANT_TRUE;
    }
};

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

// "what: LastError code text", with the call's HRESULT when it is given.
inline std::string ErrorOf(IzevFtpKyrCom* ftp, const std::string& what, HRESULT hr = S_OK) {
    LONG code = 0;
    ftp->get_LastError(&code);
    CComBSTR text;
    ftp->get_ErrorText(code, &text);
    std::string out = what + ": ";
    if (FAILED(hr)) {
        char result[24];
        std::snprintf(result, sizeof result, "0x%08x, ", unsigned(hr));
        out += result;
    }
    return out + "LastError " + std::to_string(code) + " " +
           Utf16ToUtf8({text.m_str ? text.m_str : u"", text.Length()});
}

// OpenSSH's sftp in batch mode: `sftp -q -b batch -P port -i key` with aes128-ctr,
// hmac-sha2-256, no compression, only that key and any host key, then `extra` and
// user@host.
inline std::vector<std::string> SftpBatchCommand(const std::string& batch, unsigned port,
                                                 const std::string& key,
                                                 const std::vector<std::string>& extra,
                                                 const std::string& userAtHost) {
    std::vector<std::string> argv = {"/usr/bin/sftp",
                                     "-q",
                                     "-b",
                                     batch,
                                     "-P",
                                     std::to_string(port),
                                     "-i",
                                     key,
                                     "-c",
                                     "aes128-ctr",
                                     "-o",
                                     "MACs=hmac-sha2-256",
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "Compression=no"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(userAtHost);
    return argv;
}

}  // namespace zev::bench
