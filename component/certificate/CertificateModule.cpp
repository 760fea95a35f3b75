// The Certificate component's own module: its class object and the exports of an in-process
// server. It is a library of its own, as an outside component would be.
#include "component/ClassFactory.h"
#include "component/Exports.h"
#include "component/Registrar.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "component/certificate/CertificateScript.h"

ZEV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CertificateClassId)) return CLASS_E_CLASSNOTAVAILABLE;
    return CClassFactory::Create(&CCertificate::CreateInstance, riid, ppv);
}

ZEV_EXPORT HRESULT DllCanUnloadNow() {
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

ZEV_EXPORT HRESULT DllRegisterServer() {
    return RunRegistryScript(kCertificateRegistryScript, true, &DllRegisterServer);
}

ZEV_EXPORT HRESULT DllUnregisterServer() {
    return RunRegistryScript(kCertificateRegistryScript, false, &DllRegisterServer);
}
