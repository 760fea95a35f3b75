// The sample host's event sink: a plain IDispatch that the component calls for every event of
// _IzevFtpKyrComEvents. It prints the server's replies and the transfer progress, and decides on
// server certificates the component could not verify and on SSH host keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "examples/host_key_check.h"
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
    // with self-made certificates the host was told to trust). hostKeys: which SSH host key to
    // accept.
    EventSink(bool acceptUnverified, HostKeyPolicy hostKeys)
        : m_acceptUnverified(acceptUnverified), m_hostKeys(hostKeys) {}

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
    // The text the last Connected or Done event gave with that error code (often more telling
    // than the component's table text, e.g. an SFTP server's status); empty if none did.
    std::string OutcomeText(LONG code) const {
        return code == m_outcomeCode ? m_outcomeText : std::string();
    }

  private:
    void OnReply(BSTR command, SHORT code, BSTR text);
    void OnProgress(uint64_t position, uint64_t total);
    void OnCertificate(ICertificate* cert, LONG code, BSTR text, VARIANT_BOOL* accept);
    void OnHostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept);
    void OnCryptoInformation(DISPPARAMS* params);

    bool m_acceptUnverified;
    HostKeyCheck m_hostKeys;
    ULONG m_refs = 0;
    int m_lastTenth = -1;
    std::string m_lastCommand;
    bool m_afterPreliminary = false;
    LONG m_outcomeCode = 0;
    std::string m_outcomeText;
};

}  // namespace sample
