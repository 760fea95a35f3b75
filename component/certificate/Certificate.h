// Our Certificate component: one certificate and its private key, on OpenSSL. It reads PEM,
// DER and PKCS#12 files, hands the certificate and the key out as PEM, and answers the
// informational getters a host reads for a server's certificate. An encrypted key is opened
// only with the password given as an argument: it never prompts on a terminal.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "component/CallBarrier.h"
#include "component/Module.h"
#include "platform/windows.h"
#include "typelib/zevFtpKyrCom.h"

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Made as ICertificateBarrier<CCertificate>, so that no exception leaves a member.
class CCertificate : public IDispatchImpl<ICertificateNotImpl, kICertificateDispatch> {
  public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Loading and giving out.
    STDMETHODIMP Load(BSTR FileName, VARIANT Password) override;
    STDMETHODIMP LoadKey(BSTR FileName, VARIANT Password) override;
    STDMETHODIMP get_Data(BSTR* pVal) override;
    STDMETHODIMP put_Data(BSTR newVal) override;
    STDMETHODIMP get_PrivateKey(BSTR* pVal) override;
    STDMETHODIMP put_PrivateKey(BSTR newVal) override;
    STDMETHODIMP get_HasPrivateKey(VARIANT_BOOL* pVal) override;
    STDMETHODIMP get_PublicKey(BSTR* pVal) override;
    STDMETHODIMP get_FriendlyName(BSTR* pVal) override;
    STDMETHODIMP put_FriendlyName(BSTR newVal) override;

    // Subject and issuer.
    STDMETHODIMP get_Country(BSTR* pVal) override;
    STDMETHODIMP get_State(BSTR* pVal) override;
    STDMETHODIMP get_Locality(BSTR* pVal) override;
    STDMETHODIMP get_Organization(BSTR* pVal) override;
    STDMETHODIMP get_Unit(BSTR* pVal) override;
    STDMETHODIMP get_CommonName(BSTR* pVal) override;
    STDMETHODIMP get_Email(BSTR* pVal) override;
    STDMETHODIMP get_Issuer(BSTR* pVal) override;
    STDMETHODIMP get_IssuerCountry(BSTR* pVal) override;
    STDMETHODIMP get_IssuerState(BSTR* pVal) override;
    STDMETHODIMP get_IssuerLocality(BSTR* pVal) override;
    STDMETHODIMP get_IssuerOrganization(BSTR* pVal) override;
    STDMETHODIMP get_IssuerUnit(BSTR* pVal) override;
    STDMETHODIMP get_IssuerCommonName(BSTR* pVal) override;
    STDMETHODIMP get_IssuerEmail(BSTR* pVal) override;
    STDMETHODIMP get_IssuerText(BSTR* pVal) override;
    STDMETHODIMP get_AlternateName(BSTR* pVal) override;

    // Validity, numbers, fingerprints, text.
    STDMETHODIMP get_ValidFrom(DATE* pVal) override;
    STDMETHODIMP get_ValidTo(DATE* pVal) override;
    STDMETHODIMP get_Version(LONG* pVal) override;
    STDMETHODIMP get_SerialNumber(BSTR* pVal) override;
    STDMETHODIMP get_SerialNumberHex(BSTR* pVal) override;
    STDMETHODIMP get_SerialNumberDec(BSTR* pVal) override;
    STDMETHODIMP get_BitCount(LONG* pVal) override;
    STDMETHODIMP get_FingerPrintMD5(BSTR* pVal) override;
    STDMETHODIMP get_FingerPrintSHA1(BSTR* pVal) override;
    STDMETHODIMP get_Text(BSTR* pVal) override;

    // The Windows certificate context of a server certificate.
    STDMETHODIMP get_VarHandle(VARIANT* pVal) override;
    STDMETHODIMP put_VarHandle(VARIANT newVal) override;

    X509* Cert() const { return m_cert.get(); }
    EVP_PKEY* Key() const { return m_key.get(); }

  protected:
    CCertificate() = default;
    virtual ~CCertificate() = default;
    static HRESULT HostCallFailed() noexcept { return CurrentExceptionResult(); }

  private:
    HRESULT NameField(bool issuer, int nid, BSTR* pVal);
    HRESULT Fail(HRESULT hr, const char* text);
    HRESULT NeedCert();

    ModuleLockHolder m_moduleLock;
    ULONG m_refs = 0;
    X509Ptr m_cert;
    PkeyPtr m_key;
    std::u16string m_friendlyName;
};

// Reads what a file or a text holds; the key password is used only when one is given.
struct LoadedObjects {
    X509Ptr cert;
    PkeyPtr key;
    std::string friendlyName;  // UTF-8, from PKCS#12
};
enum class LoadResult { Ok, NotRecognised, WrongPassword, NoKey };
LoadResult LoadCertificateBytes(const std::string& bytes, const char* password, bool wantCert,
                                LoadedObjects& out);
