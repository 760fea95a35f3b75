#include "net/openssl_fips.h"

#include <string>

#include "net/openssl_functions.h"
#include "net/socket_instances.h"
#include "platform/module.h"

namespace {

// A library loaded by path; freed when the owner goes.
class LoadedLibrary {
  public:
    LoadedLibrary() = default;
    explicit LoadedLibrary(const char* path) : handle_(LoadLibraryA(path)) {}
    LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(other.handle_) {
        other.handle_ = nullptr;
    }
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() { Reset(); }

    explicit operator bool() const { return handle_ != nullptr; }
    template <class Function>
    Function Lookup(const char* name) const {
        return handle_ ? GetProcAddressAs<Function>(handle_, name) : nullptr;
    }
    void* Symbol(const char* name) const {
        return handle_ ? reinterpret_cast<void*>(GetProcAddress(handle_, name)) : nullptr;
    }
    void Reset() {
        if (handle_) FreeLibrary(handle_);
        handle_ = nullptr;
    }

  private:
    HMODULE handle_ = nullptr;
};

// The FIPS switch of OpenSSL 3: default properties of the default library context plus the fips
// provider, both taken from the external crypto library itself.
struct FipsSwitch {
    int (*isEnabled)(OSSL_LIB_CTX*) = nullptr;
    int (*enable)(OSSL_LIB_CTX*, int) = nullptr;
    OSSL_PROVIDER* (*load)(OSSL_LIB_CTX*, const char*) = nullptr;
    int (*unload)(OSSL_PROVIDER*) = nullptr;
    void (*clearErrors)() = nullptr;

    bool Found() const { return isEnabled && enable && load && unload && clearErrors; }
};

struct BoundPair {
    LoadedLibrary crypto;
    LoadedLibrary ssl;
    FipsSwitch fips;
    OSSL_PROVIDER* fipsProvider = nullptr;  // loaded by us, unloaded when the pair goes
    OSSL_PROVIDER* baseProvider = nullptr;
    bool switchedOn = false;  // FIPS mode was off before and we turned it on
};

BoundPair gPair;

// Puts FIPS mode back as it was before the pair was bound, so that nothing of the switch outlives
// the pair (the external library may well be the linked one, loaded a second time).
void SwitchOff(BoundPair& pair) {
    if (pair.switchedOn) pair.fips.enable(nullptr, 0);
    pair.switchedOn = false;
    if (pair.fipsProvider) pair.fips.unload(pair.fipsProvider);
    if (pair.baseProvider) pair.fips.unload(pair.baseProvider);
    pair.fipsProvider = pair.baseProvider = nullptr;
    if (pair.fips.clearErrors) pair.fips.clearErrors();
}

// The replacements of FIPS_mode and FIPS_mode_set while the pair is bound.
int PairFipsMode() {
    return gPair.fips.isEnabled ? gPair.fips.isEnabled(nullptr) : 0;
}
int PairFipsModeSet(int on) {
    return gPair.fips.enable ? gPair.fips.enable(nullptr, on ? 1 : 0) : 0;
}

void* ResolveInPair(OpenSslLibrary library, const char* name, void* context) {
    auto* pair = static_cast<BoundPair*>(context);
    return (library == OpenSslLibrary::Crypto ? pair->crypto : pair->ssl).Symbol(name);
}

DWORD SwitchOn(BoundPair& pair) {
    if (pair.fips.isEnabled(nullptr)) return 0;
    // Properties asking for fips=yes without a fips provider would make every fetch fail, so the
    // provider comes first.
    pair.fipsProvider = pair.fips.load(nullptr, "fips");
    if (!pair.fipsProvider) return kErrorFipsLibraryInit;
    pair.baseProvider = pair.fips.load(nullptr, "base");
    if (!pair.fips.enable(nullptr, 1)) return kErrorFipsLibraryInit;
    pair.switchedOn = true;
    return 0;
}

}  // namespace

void ReleaseFipsLibraryPair() {
    SwitchOff(gPair);
    gPair = BoundPair{};
}

DWORD BindFipsLibraryPair(LPCSTR cryptoPath, LPCSTR sslPath) {
    BoundPair pair;
    pair.crypto = LoadedLibrary(cryptoPath);
    if (pair.crypto) pair.ssl = LoadedLibrary(sslPath);
    if (!pair.crypto || !pair.ssl) return kErrorFipsLibraryLoad;

    FipsSwitch& fips = pair.fips;
    fips.isEnabled =
        pair.crypto.Lookup<decltype(fips.isEnabled)>("EVP_default_properties_is_fips_enabled");
    fips.enable = pair.crypto.Lookup<decltype(fips.enable)>("EVP_default_properties_enable_fips");
    fips.load = pair.crypto.Lookup<decltype(fips.load)>("OSSL_PROVIDER_load");
    fips.unload = pair.crypto.Lookup<decltype(fips.unload)>("OSSL_PROVIDER_unload");
    fips.clearErrors = pair.crypto.Lookup<decltype(fips.clearErrors)>("ERR_clear_error");
    DWORD result = fips.Found() ? SwitchOn(pair) : kErrorFipsLibraryLoad;
    // The by-name binding installs nothing unless every entry was found.
    if (result == 0 && BindOpenSslFunctionsByName(ResolveInPair, &pair) != nullptr)
        result = kErrorFipsLibraryLoad;
    if (result != 0) {
        SwitchOff(pair);
        return result;  // the pair is freed here; the linked table was never replaced
    }
    gPair = std::move(pair);
    OpenSslFunctionTable.FIPS_mode = PairFipsMode;
    OpenSslFunctionTable.FIPS_mode_set = PairFipsModeSet;
    FipsModeActive = 1;
    return 0;
}

DWORD SwitchFipsLibraries(LPCSTR cryptoPath) {
    if (LiveSocketCount() > 0) return kErrorFipsChangeRefused;
    if (FipsModeActive) BindOpenSslFunctions(nullptr, nullptr);
    if (!cryptoPath || !*cryptoPath) return 0;
    const std::string path = cryptoPath;
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return kErrorFipsLibraryLoad;
    const std::string sslPath = path.substr(0, slash + 1) + "libssl.so.3";
    return BindOpenSslFunctions(path.c_str(), sslPath.c_str());
}
