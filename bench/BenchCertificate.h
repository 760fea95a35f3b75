// For the benchmarks that log on with a key: the Certificate class registered for the
// component to create, and a key file loaded into it. Link zevcertificate_objs.
#pragma once

#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "platform/codepage.h"

namespace zev::bench {

// The Certificate class can be created by its class id while this lives.
class RegisteredCertificateClass {
  public:
    RegisteredCertificateClass() {
        IUnknown* factory = nullptr;
        CClassFactory::Create(&CCertificate::CreateInstance, IID_IUnknown,
                              reinterpret_cast<void**>(&factory));
        CoRegisterClassObject(CertificateClassId, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                              &registration_);
        factory->Release();
    }
    ~RegisteredCertificateClass() { CoRevokeClassObject(registration_); }
    RegisteredCertificateClass(const RegisteredCertificateClass&) = delete;
    RegisteredCertificateClass& operator=(const RegisteredCertificateClass&) = delete;

  private:
    DWORD registration_ = 0;
};

// Loads an unencrypted private key file into a new Certificate object that the component
// then logs on with.
inline void UseClientKey(IzevFtpKyrCom* ftp, const std::string& keyFile) {
    ICertificate* certificate = nullptr;
    if (FAILED(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER, IID_ICertificate,
                                reinterpret_cast<void**>(&certificate))))
        throw std::runtime_error("cannot create a Certificate object");
    Variant noPassword(std::string(""));
    const HRESULT loaded = certificate->LoadKey(CComBSTR(Utf8ToUtf16(keyFile)), noPassword.v);
    if (SUCCEEDED(loaded)) ftp->putref_Certificate(certificate);
    certificate->Release();
    if (FAILED(loaded)) throw std::runtime_error("the client key does not load");
}

}  // namespace zev::bench
