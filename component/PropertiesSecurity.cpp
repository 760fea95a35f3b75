// Properties of certificates, algorithms and the TLS library binding.
#include "component/CzevFtpKyrCom.h"
#include "component/PropertyAccess.h"
#include "net/openssl_fips.h"
#include "net/openssl_functions.h"
#include "net/tls_context.h"

STDMETHODIMP CzevFtpKyrCom::get_Certificate(ICertificate** p) {
    if (!p) return E_POINTER;
    *p = Certificate;
    // The caller gets a reference of its own and must release it. With no certificate set the call
    // still succeeds and hands out null.
    if (Certificate) Certificate->AddRef();
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::putref_Certificate(ICertificate* v) {
    // The new reference is taken before the old one is dropped. If the host assigns the object
    // already held and ours is its last reference, releasing first would destroy it.
    if (v) v->AddRef();
    if (Certificate) Certificate->Release();
    Certificate = v;
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_Encryption(EncryptionsEnum* p) {
    return GetValueProperty(Encryption, p);
}
STDMETHODIMP CzevFtpKyrCom::put_Encryption(EncryptionsEnum v) {
    Encryption = v;
    // Runs after the new value is stored, so the rebuild sees the new choice and not the previous
    // one.
    BuildEncryptionList(1);
    return S_OK;
}

STDMETHODIMP CzevFtpKyrCom::get_EncryptionList(BSTR* p) {
    return GetTextProperty(EncryptionList, p);
}
STDMETHODIMP CzevFtpKyrCom::put_EncryptionList(BSTR v) {
    return PutTextProperty(EncryptionList, v);
}
STDMETHODIMP CzevFtpKyrCom::get_HMacList(BSTR* p) {
    return GetTextProperty(HMacList, p);
}
STDMETHODIMP CzevFtpKyrCom::put_HMacList(BSTR v) {
    return PutTextProperty(HMacList, v);
}
STDMETHODIMP CzevFtpKyrCom::get_SSLCipherList(BSTR* p) {
    // Built once from what a context of the current method offers.
    if (p && SSLCipherList.Length() == 0) {
        // A list set by the host has a length and is returned untouched; setting an empty one
        // makes the next read build it again. A null p skips the work and gets E_POINTER below.
        CBstrAnsi names;
        names.AssignUtf8Str(TlsCipherListText(SecureMethod).c_str());
        SSLCipherList = CComBSTR(names.Get());
    }
    return GetTextProperty(SSLCipherList, p);
}
STDMETHODIMP CzevFtpKyrCom::put_SSLCipherList(BSTR v) {
    return PutTextProperty(SSLCipherList, v);
}

STDMETHODIMP CzevFtpKyrCom::get_SecureMethod(SecureMethodsEnum* p) {
    return GetValueProperty(SecureMethod, p);
}
STDMETHODIMP CzevFtpKyrCom::put_SecureMethod(SecureMethodsEnum v) {
    SecureMethod = v;
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_FingerprintAlg(FingerprintAlgsEnum* p) {
    return GetValueProperty(FingerprintAlg, p);
}
STDMETHODIMP CzevFtpKyrCom::put_FingerprintAlg(FingerprintAlgsEnum v) {
    FingerprintAlg = v;
    return S_OK;
}
STDMETHODIMP CzevFtpKyrCom::get_LocalCertBag(BSTR* p) {
    return GetTextProperty(LocalCertBag, p);
}
STDMETHODIMP CzevFtpKyrCom::put_LocalCertBag(BSTR v) {
    return PutTextProperty(LocalCertBag, v);
}

STDMETHODIMP CzevFtpKyrCom::get_FIPS(BSTR* p) {
    return GetTextProperty(FIPS, p);
}
STDMETHODIMP CzevFtpKyrCom::put_FIPS(BSTR v) {
    if (State != Disconnected) return RaiseError(33019);
    // This object's own sockets have to go first, because a live one would make the switch below
    // refuse. They stay released even if the switch then fails.
    ReleaseConnection();
    CBstrAnsi path;
    path.Set(v, SysStringLen(v));
    const char* utf8 = path.GetUtf8();
    // The switch itself refuses while any socket of the process is alive, and never tears
    // the library down under objects that still use it.
    if (const DWORD error = SwitchFipsLibraries(utf8 ? utf8 : ""))
        return RaiseError(static_cast<LONG>(error));
    // Reached only after a successful switch, so on failure FIPS still names the previous setting.
    // The encryption and HMAC lists are then rebuilt with the new libraries in place, and the
    // cipher list is emptied so that its next read asks them too.
    PutTextProperty(FIPS, v);
    BuildEncryptionList(1);
    BuildHMacList(1);
    SSLCipherList.Empty();
    return S_OK;
}
