#include "net/openssl_functions.h"

#include <cstdlib>
#include <mutex>

#include "net/openssl_standins.h"

namespace {

constexpr OpenSslFunctions kLinkedTable = {
#define ZEV_OSSL_ENTRY(library, name) .name = &::name,
#define ZEV_OSSL_STANDIN(library, name, type) .name = &openssl_standin::name,
#define ZEV_OSSL_ABSENT(library, name, type) .name = nullptr,
    ZEV_OPENSSL_CRYPTO_ENTRIES ZEV_OPENSSL_SSL_ENTRIES ZEV_OPENSSL_V3_ENTRIES
#undef ZEV_OSSL_ENTRY
#undef ZEV_OSSL_STANDIN
#undef ZEV_OSSL_ABSENT
};

template <class Pointer>
void* AsAddress(Pointer p) {
    return reinterpret_cast<void*>(p);
}

constexpr OpenSslEntry kEntries[] = {
#define ZEV_OSSL_ROW(library, name, kind)                                                  \
    {#name, OpenSslLibrary::library, OpenSslEntryKind::kind,                               \
     [](OpenSslFunctions& t, void* a) { t.name = reinterpret_cast<decltype(t.name)>(a); }, \
     [](const OpenSslFunctions& t) { return AsAddress(t.name); }},
#define ZEV_OSSL_ENTRY(library, name) ZEV_OSSL_ROW(library, name, Export)
#define ZEV_OSSL_STANDIN(library, name, type) ZEV_OSSL_ROW(library, name, StandIn)
#define ZEV_OSSL_ABSENT(library, name, type) ZEV_OSSL_ROW(library, name, Absent)
    ZEV_OPENSSL_CRYPTO_ENTRIES ZEV_OPENSSL_SSL_ENTRIES ZEV_OPENSSL_V3_ENTRIES
#undef ZEV_OSSL_ENTRY
#undef ZEV_OSSL_STANDIN
#undef ZEV_OSSL_ABSENT
#undef ZEV_OSSL_ROW
};

bool gLegacyLoaded = false;
OSSL_PROVIDER* gDefaultProvider = nullptr;
OSSL_PROVIDER* gLegacyProvider = nullptr;

// A provider loaded by hand outlives OpenSSL's own clean-up at exit; this handler, registered
// after OpenSSL's, runs before it and unloads them.
void UnloadProviders() {
    if (gLegacyProvider != nullptr) OpenSslFunctionTable.OSSL_PROVIDER_unload(gLegacyProvider);
    if (gDefaultProvider != nullptr) OpenSslFunctionTable.OSSL_PROVIDER_unload(gDefaultProvider);
    gLegacyProvider = gDefaultProvider = nullptr;
}

// Loading any provider switches the implicit default off, so the default one is loaded too.
// Both stay loaded for the life of the process.
void LoadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        gDefaultProvider = OpenSslFunctionTable.OSSL_PROVIDER_load(nullptr, "default");
        gLegacyProvider = OpenSslFunctionTable.OSSL_PROVIDER_load(nullptr, "legacy");
        gLegacyLoaded = gLegacyProvider != nullptr;
        std::atexit(UnloadProviders);
    });
}

}  // namespace

// Bound from the start, so that nothing can call through an empty table before the load-time
// binding has run.
constinit OpenSslFunctions OpenSslFunctionTable = kLinkedTable;
LONG FipsModeActive = 0;

const OpenSslFunctions& LinkedOpenSslFunctions() {
    return kLinkedTable;
}

std::span<const OpenSslEntry> OpenSslEntries() {
    return kEntries;
}

bool OpenSslLegacyProviderLoaded() {
    LoadProviders();
    return gLegacyLoaded;
}

DWORD BindOpenSslFunctions(LPCSTR cryptoPath, LPCSTR sslPath) {
    const bool linked = !cryptoPath || !sslPath || !*cryptoPath || !*sslPath;
    FipsModeActive = 0;
    OpenSslFunctionTable = kLinkedTable;
    LoadProviders();
    // Switching to an external FIPS-capable pair is not available in this build: the linked
    // library stays bound and the switch reports that it could not load the pair.
    return linked ? 0 : kErrorFipsLibraryLoad;
}

const char* BindOpenSslFunctionsByName(OpenSslResolver resolve, void* context) {
    OpenSslFunctions table = kLinkedTable;
    for (const OpenSslEntry& entry : kEntries) {
        if (entry.kind != OpenSslEntryKind::Export) continue;
        void* address = resolve(entry.library, entry.name, context);
        if (!address) return entry.name;
        entry.assign(table, address);
    }
    OpenSslFunctionTable = table;
    return nullptr;
}
