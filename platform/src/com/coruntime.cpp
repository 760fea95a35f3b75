// Apartments, the process's class table and activation through the registry.
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/comruntime.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

// One per thread. count is how many successful initializations still await their CoUninitialize,
// and model, which holds just the COINIT_APARTMENTTHREADED bit, has meaning only while count is
// above zero.
struct Apartment {
    int count = 0;
    DWORD model = 0;
};
thread_local Apartment t_apartment;

// factory carries one reference owned by the table, taken when the class is registered and handed
// to the revoking call, which releases it.
struct ClassEntry {
    DWORD cookie;
    CLSID clsid;
    IUnknown* factory;
};

// An entry in the table has a non-null getClassObject, since Library refuses to store one without
// it. canUnloadNow may be null, and such a library is passed over by CoFreeUnusedLibraries.
struct LoadedLibrary {
    std::string path;
    HMODULE module;
    PFN_DllGetClassObject getClassObject;
    PFN_DllCanUnloadNow canUnloadNow;
};

// lock guards the other fields. It is not recursive, so code that may call back into these
// functions has to run after it is released.
struct Runtime {
    std::mutex lock;
    DWORD nextCookie = 1;
    std::vector<ClassEntry> classes;
    std::vector<LoadedLibrary> libraries;
};

// Created on first use and deliberately not deleted, so no static destructor takes the tables away
// from code still running at exit.
Runtime& TheRuntime() {
    static Runtime* r = new Runtime;  // libraries stay loaded until the process ends
    return *r;
}

// A missing key or value means the class is not registered. Codes without a case of their own are
// wrapped as Win32 HRESULTs, so the caller can still recover the original number.
HRESULT FromRegistry(LONG rc) {
    if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_CANTREAD) return REGDB_E_READREGDB;
    return HRESULT_FROM_WIN32(DWORD(rc));
}

// The default text value of HKCR\path.
LONG ReadDefault(const std::u16string& path, std::u16string* out) {
    HKEY key;
    LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD type = 0, size = 0;
    // With no buffer this call only reports the type and the size, which is in bytes and not in
    // characters.
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    std::u16string text(size / 2, u'\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                              &size);
    // The key is closed before rc is examined, so the failing path does not leak it.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    // A value that is not text is reported like an absent one, so callers need no separate case
    // for it.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
    // The second query sets size to the bytes really read. "abc" stored with its terminator gives
    // 8 bytes, so 4 units, and the loop below trims the zero to leave 3.
    text.resize(size / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    *out = text;
    return ERROR_SUCCESS;
}

// FormatGuid yields only ASCII, so widening it one char at a time gives correct UTF-16.
std::u16string ClsidText(REFCLSID clsid) {
    std::string s = FormatGuid(clsid);
    return std::u16string(s.begin(), s.end());
}

// The library's entry points, loading it the first time.
HRESULT Library(const std::string& path, LoadedLibrary* out) {
    Runtime& rt = TheRuntime();
    // Held over both the search and the load, so two threads asking for the same path end up with
    // one entry.
    std::lock_guard<std::mutex> guard(rt.lock);
    for (const LoadedLibrary& lib : rt.libraries)
        if (lib.path == path) {
            *out = lib;
            return S_OK;
        }
    // Paths are matched as exact strings, so another spelling of a loaded path also gets here and
    // makes its own entry.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return CO_E_DLLNOTFOUND;
    LoadedLibrary lib{path, module,
                      GetProcAddressAs<PFN_DllGetClassObject>(module, "DllGetClassObject"),
                      GetProcAddressAs<PFN_DllCanUnloadNow>(module, "DllCanUnloadNow")};
    // Without this entry point no class can be obtained from the library, so the load is undone
    // and nothing is recorded.
    if (!lib.getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    rt.libraries.push_back(lib);
    *out = lib;
    return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    Apartment& a = t_apartment;
    // A nested call must name the model the thread already has. Once count is back to zero, the
    // thread may choose again.
    if (a.count > 0 && a.model != model) return RPC_E_CHANGED_MODE;
    a.model = model;
    // The first call on a thread gives S_OK with count 1, a second gives S_FALSE with count 2.
    // Both are successes and both need a matching CoUninitialize.
    return a.count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // Surplus calls are ignored, so count cannot go below zero. Registered classes and loaded
    // libraries belong to the process and stay as they are.
    if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD, DWORD, LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> guard(rt.lock);
    // The table's own reference, which keeps the factory alive even if the caller releases its
    // pointer.
    pUnk->AddRef();
    *lpdwRegister = rt.nextCookie++;
    rt.classes.push_back({*lpdwRegister, rclsid, pUnk});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* factory = nullptr;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard<std::mutex> guard(rt.lock);
        for (auto it = rt.classes.begin(); it != rt.classes.end(); ++it) {
            if (it->cookie != dwRegister) continue;
            factory = it->factory;
            rt.classes.erase(it);
            break;
        }
    }
    // Registration refuses a null factory, so null here can only mean that no entry had this
    // cookie.
    if (!factory) return CO_E_OBJNOTREG;
    // The last Release may run a destructor that calls back into the class table, which would
    // deadlock if the lock were still held.
    factory->Release();  // outside the lock
    return S_OK;
}

// Looks first among the classes registered in the process and then for an in-process server in the
// registry. On success the caller owns the reference in *ppv.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD ctx, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
    IUnknown* registered = nullptr;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard<std::mutex> guard(rt.lock);
        // Searched from the newest entry, so when a class is registered twice the later one
        // answers, and revoking it brings the earlier one back.
        for (auto it = rt.classes.rbegin(); it != rt.classes.rend(); ++it)
            if (it->clsid == rclsid) {
                registered = it->factory;
                // Taken while the lock is held; otherwise another thread could revoke the class
                // and destroy the factory before QueryInterface runs.
                registered->AddRef();
                break;
            }
    }
    // A registered class is used whatever ctx says. If it lacks the interface, its error is
    // returned and the registry is not tried.
    if (registered) {
        HRESULT hr = registered->QueryInterface(riid, ppv);
        registered->Release();
        return hr;
    }
    if (!(ctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    std::u16string path;
    LONG rc = ReadDefault(u"CLSID\\" + ClsidText(rclsid) + u"\\InprocServer32", &path);
    if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    LoadedLibrary lib;
    HRESULT hr = Library(Utf16ToUtf8(path), &lib);
    if (FAILED(hr)) return hr;
    // The lock is free again here, so the library may use the class table while it creates its
    // factory.
    return lib.getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD ctx, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object needs the inner object's own IUnknown, so a request for another
    // interface is turned down before a factory is sought.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    void* p = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, ctx, nullptr, IID_IClassFactory, &p);
    if (FAILED(hr)) return hr;
    auto* factory = static_cast<IClassFactory*>(p);
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // Clears whatever a failing factory may have left, so the caller sees null on failure.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() {
    std::vector<HMODULE> unload;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard<std::mutex> guard(rt.lock);
        for (auto it = rt.libraries.begin(); it != rt.libraries.end();) {
            if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
                // Modules are only collected under the lock. The entry leaves the table before
                // FreeLibrary runs, so a later request for that path loads it afresh, and unload
                // code may call back without blocking.
                unload.push_back(it->module);
                it = rt.libraries.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE m : unload) FreeLibrary(m);
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    size_t n = 0;
    while (lpszProgID[n]) ++n;
    std::u16string progid(lpszProgID, n);
    // A backslash would turn the name into a path to some other key under HKEY_CLASSES_ROOT.
    if (progid.empty() || progid.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
    // A version-independent ProgID without a CLSID of its own points at its current version.
    for (int hops = 0; hops < 4; ++hops) {
        // At most four names are tried, so CurVer values that point at each other end in
        // CO_E_CLASSSTRING instead of looping.
        std::u16string text;
        LONG rc = ReadDefault(progid + u"\\CLSID", &text);
        if (rc == ERROR_SUCCESS) {
            auto g = ParseGuid(Utf16ToUtf8(text));
            if (!g) return CO_E_CLASSSTRING;
            *lpclsid = *g;
            return S_OK;
        }
        // Only an absent CLSID leads on to CurVer; other registry errors are passed to the caller.
        if (rc != ERROR_FILE_NOT_FOUND) return FromRegistry(rc);
        rc = ReadDefault(progid + u"\\CurVer", &text);
        if (rc == ERROR_FILE_NOT_FOUND) return CO_E_CLASSSTRING;
        if (rc != ERROR_SUCCESS) return FromRegistry(rc);
        // For example, "App.Doc" with CurVer "App.Doc.2" makes the next round read
        // "App.Doc.2\CLSID".
        progid = text;
    }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string text;
    LONG rc = ReadDefault(u"CLSID\\" + ClsidText(clsid) + u"\\ProgID", &text);
    if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    // One unit more than the text, for the terminator that copy does not write. The caller owns
    // the block and frees it with CoTaskMemFree.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    text.copy(out, text.size());
    out[text.size()] = 0;
    *lplpszProgID = out;
    return S_OK;
}
