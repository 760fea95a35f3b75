#include "net/openssl_functions.h"

#include "net/openssl_fips.h"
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

// The default and legacy providers, loaded once. Loading any provider switches the implicit
// default off, so the default one is loaded too. They are unloaded at exit before the library's
// own clean-up runs (this holder is made after the library registered it), which the legacy
// provider needs to free its child context.
struct Providers {
    OSSL_PROVIDER* standard = OpenSslFunctionTable.OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacy = OpenSslFunctionTable.OSSL_PROVIDER_load(nullptr, "legacy");
    ~Providers() {
        if (legacy) kLinkedTable.OSSL_PROVIDER_unload(legacy);
        if (standard) kLinkedTable.OSSL_PROVIDER_unload(standard);
    }
};

const Providers& LoadProviders() {
    static const Providers providers;
    return providers;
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
    const bool linked = !cryptoPath || !sslPath || !*cryptoPath || !*sslPath;
    FipsModeActive = 0;
    OpenSslFunctionTable = kLinkedTable;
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
    OpenSslFunctionTable = table;
    return nullptr;
}
