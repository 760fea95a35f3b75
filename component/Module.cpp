// The library's load and unload, its class table and the exports a COM runtime looks up.
#include "component/Module.h"

#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/Exports.h"
#include "net/openssl_functions.h"

namespace {

const ClassEntry kClasses[] = {
    {&CLSID_zevFtpKyrCom, "zevFtpKyrCom", &CzevFtpKyrCom::CreateInstance},
    {&CLSID_DirItems, "DirItems", CreateDirItemsInstance},
    {&CLSID_DirItem, "DirItem", CreateDirItemInstance},
};

// Process attach: the process lock, no thread notifications, then the TLS entry table bound to
// the linked library.
__attribute__((constructor)) void AttachLibrary() {
    ProcessLock();
    DisableThreadLibraryCalls(ModuleFromAddress(reinterpret_cast<const void*>(&AttachLibrary)));
    BindOpenSslFunctions(nullptr, nullptr);
}

// Process detach: the libraries the sockets started are released (the socket core defines
// ReleaseLibraries); OpenSSL 3 cleans up after itself at exit, so nothing of it is torn down
// here. The process lock goes with the library's static objects.
__attribute__((destructor)) void DetachLibrary() {
    if (ReleaseLibraries != nullptr) ReleaseLibraries();
}

}  // namespace

const ClassEntry* ClassTable(UINT* count) {
    *count = UINT(sizeof kClasses / sizeof kClasses[0]);
    return kClasses;
}

ZEV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    UINT count = 0;
    const ClassEntry* classes = ClassTable(&count);
    for (UINT i = 0; i < count; ++i)
        if (IsEqualCLSID(rclsid, *classes[i].clsid)) {
            if (classes[i].create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
            return CClassFactory::Create(classes[i].create, riid, ppv);
        }
    return CLASS_E_CLASSNOTAVAILABLE;
}

ZEV_EXPORT HRESULT DllCanUnloadNow() {
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}
