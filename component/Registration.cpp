// DllRegisterServer and DllUnregisterServer: the three classes' registry scripts and the type
// library's registration, run into the platform registry.
#include "component/Exports.h"
#include "component/Module.h"
#include "component/Registrar.h"
#include "typelib/zevFtpKyrCom.h"

ZEV_EXPORT HRESULT DllRegisterServer() {
    UINT count = 0;
    const ClassEntry* classes = ClassTable(&count);
    for (UINT i = 0; i < count; ++i) {
        const char* script = zevFtpKyrComLibRegistryScript(classes[i].coclass);
        if (FAILED(RunRegistryScript(script, true, &DllRegisterServer))) return SELFREG_E_CLASS;
    }
    if (FAILED(RunRegistryScript(zevFtpKyrComLibTypeLibScript(), true, &DllRegisterServer)))
        return SELFREG_E_TYPELIB;
    return S_OK;
}

// Removes every class's keys and the type library's, going on past a failure so that as much
// as possible is removed; the first failure is reported.
ZEV_EXPORT HRESULT DllUnregisterServer() {
    HRESULT result = S_OK;
    if (FAILED(RunRegistryScript(zevFtpKyrComLibTypeLibScript(), false, &DllRegisterServer)))
        result = SELFREG_E_TYPELIB;
    UINT count = 0;
    const ClassEntry* classes = ClassTable(&count);
    for (UINT i = count; i-- > 0;) {
        const char* script = zevFtpKyrComLibRegistryScript(classes[i].coclass);
        if (FAILED(RunRegistryScript(script, false, &DllRegisterServer)) && SUCCEEDED(result))
            result = SELFREG_E_CLASS;
    }
    return result;
}
