/*
 * Keeps the process-wide OpenSSL table bound, either to the linked library or to a pair loaded at
 * run time. The entry lists are expanded twice, into a constant linked table and into rows that
 * let an entry be set or read by name. A rebind goes back to the linked table first, then releases
 * any external pair, loads the providers and only then tries a new pair. The table and
 * FipsModeActive are plain globals with no lock here.
 */
#include "net/openssl_functions.h"

#include "net/openssl_fips.h"
#include "net/openssl_standins.h"

namespace {

// Designated initializers must follow member order, which holds because the struct expands the
// same three lists in the same order.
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

// SSL_new, for example, becomes a row with "SSL_new", Ssl and Export, plus two captureless lambdas
// that cast between void* and that member's own type.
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

struct LoadedProviders {
    OSSL_PROVIDER* defaults = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
};
LoadedProviders gProviders;

// The providers stay loaded for the life of the process; the library's own clean-up at exit
// unloads them first.
void UnloadProviders() {
    if (gProviders.legacy) OpenSslFunctionTable.OSSL_PROVIDER_unload(gProviders.legacy);
    if (gProviders.defaults) OpenSslFunctionTable.OSSL_PROVIDER_unload(gProviders.defaults);
    gProviders = {};
}

// Loading any provider switches the implicit default off, so the default one is loaded too.
const LoadedProviders& LoadProviders() {
    // The static initializer runs once, so a provider that failed to load stays null and is not
    // retried.
    static const bool loaded = [] {
        const OpenSslFunctions& t = OpenSslFunctionTable;
        gProviders.defaults = t.OSSL_PROVIDER_load(nullptr, "default");
        gProviders.legacy = t.OSSL_PROVIDER_load(nullptr, "legacy");
        t.OPENSSL_atexit(UnloadProviders);
        return true;
    }();
    (void)loaded;
    return gProviders;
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
    return LoadProviders().legacy != nullptr;
}

DWORD BindOpenSslFunctions(LPCSTR cryptoPath, LPCSTR sslPath) {
    // One missing path is enough to choose the linked library.
    const bool linked = !cryptoPath || !sslPath || !*cryptoPath || !*sslPath;
    FipsModeActive = 0;
    OpenSslFunctionTable = kLinkedTable;
    // Comes after the table reset, so no entry still points into a library being freed.
    ReleaseFipsLibraryPair();
    LoadProviders();
    return linked ? 0 : BindFipsLibraryPair(cryptoPath, sslPath);
}

const char* BindOpenSslFunctionsByName(OpenSslResolver resolve, void* context) {
    OpenSslFunctions table = kLinkedTable;
    for (const OpenSslEntry& entry : kEntries) {
        if (entry.kind != OpenSslEntryKind::Export) continue;
        void* address = resolve(entry.library, entry.name, context);
        if (!address) return entry.name;
        entry.assign(table, address);
    }
    // Only pointers change here; FipsModeActive and the providers are not touched.
    OpenSslFunctionTable = table;
    return nullptr;
}
