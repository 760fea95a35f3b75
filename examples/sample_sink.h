// The sample host's event sink: a plain IDispatch that the component calls for every event of
// _IzevFtpKyrComEvents. It prints the server's replies and the transfer progress, and decides on
// server certificates the component could not verify.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

namespace sample {

std::string Narrow(BSTR text);
// Text a server chose (replies, names, certificate fields), made safe for a terminal: control
// characters (C0, DEL and C1) are written as \xNN or \uNNNN, so that they can neither move the
// cursor nor retitle the window.
std::string Printable(std::string_view utf8);
inline std::string Shown(BSTR text) {
    return Printable(Narrow(text));
}

class EventSink final : public IDispatch {
  public:
    // acceptUnverified: a certificate that failed verification is accepted anyway (for servers
    // with self-made certificates the host was told to trust).
    explicit EventSink(bool acceptUnverified) : m_acceptUnverified(acceptUnverified) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on main's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override;

    // Starts the progress line of the next transfer.
    void BeginTransfer() { m_lastTenth = -1; }

  private:
    void OnReply(BSTR command, SHORT code, BSTR text);
    void OnProgress(uint64_t position, uint64_t total);
    void OnCertificate(ICertificate* cert, LONG code, BSTR text, VARIANT_BOOL* accept);

    bool m_acceptUnverified;
    ULONG m_refs = 0;
    int m_lastTenth = -1;
    std::string m_lastCommand;
    bool m_afterPreliminary = false;
};

}  // namespace sample
