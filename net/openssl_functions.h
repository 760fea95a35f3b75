// The one door to the TLS and crypto library: a process-wide table of OpenSSL entry points.
// Every call of the component into OpenSSL goes through OpenSslFunctionTable, so that the whole
// component can be switched to another pair of libraries at run time.
#pragma once

// The table names deprecated entry points on purpose; their use is the table's job. Defining
// the switch here would come too late for a unit that includes another OpenSSL header first, so
// the build defines it for every unit that links the component.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#error "OPENSSL_SUPPRESS_DEPRECATED must be defined for the whole unit (the build does it)"
#endif

#include <openssl/aes.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/blowfish.h>
#include <openssl/bn.h>
#include <openssl/cast.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rc2.h>
#include <openssl/rc4.h>
#include <openssl/ripemd.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <span>
#include <type_traits>

#include "net/openssl_function_list.h"
#include "platform/wintypes.h"

// OpenSSL 3 turned these names into function-like macros; as table members they are plain names.
#undef EVP_MD_CTX_create
#undef EVP_MD_CTX_destroy
#undef EVP_MD_CTX_init
#undef OPENSSL_add_all_algorithms_conf
#undef OPENSSL_add_all_algorithms_noconf
#undef ERR_free_strings
#undef OBJ_cleanup
#undef EVP_cleanup
#undef ERR_load_crypto_strings
#undef EVP_MD_size
#undef SSL_library_init
#undef SSL_load_error_strings
#undef SSLv23_client_method
#undef SSL_get_peer_certificate

// One typed pointer per entry; an absent entry is null.
struct OpenSslFunctions {
#define ZEV_OSSL_ENTRY(library, name) decltype(&::name) name;
#define ZEV_OSSL_STANDIN(library, name, type) std::type_identity_t<type> name;
#define ZEV_OSSL_ABSENT(library, name, type) std::type_identity_t<type> name;
    ZEV_OPENSSL_CRYPTO_ENTRIES
    ZEV_OPENSSL_SSL_ENTRIES
    ZEV_OPENSSL_V3_ENTRIES
#undef ZEV_OSSL_ENTRY
#undef ZEV_OSSL_STANDIN
#undef ZEV_OSSL_ABSENT
};

extern OpenSslFunctions OpenSslFunctionTable;

// 1 while an external FIPS-capable pair of libraries is bound.
extern LONG FipsModeActive;

constexpr DWORD kErrorFipsLibraryLoad = 33016;  // "Unable to load FIPS library."
constexpr DWORD kErrorFipsLibraryInit = 33017;  // "FIPS library failed to initialize."

// Binds the table. With no paths (either null or empty) the linked library is bound, the default
// and legacy providers are loaded, and the result is 0.
DWORD BindOpenSslFunctions(LPCSTR cryptoPath, LPCSTR sslPath);

// Whether the legacy provider (Blowfish, CAST, RC4, MD4) could be loaded beside the default one.
bool OpenSslLegacyProviderLoaded();

enum class OpenSslLibrary { Crypto, Ssl };
enum class OpenSslEntryKind { Export, StandIn, Absent };

// The table's entries by name, in table order, for binding the table to libraries loaded at run
// time and for checking it.
struct OpenSslEntry {
    const char* name;
    OpenSslLibrary library;
    OpenSslEntryKind kind;
    void (*assign)(OpenSslFunctions& table, void* address);
    void* (*address)(const OpenSslFunctions& table);
};
std::span<const OpenSslEntry> OpenSslEntries();

// The table bound to the library this component is linked with.
const OpenSslFunctions& LinkedOpenSslFunctions();

// Looks an exported entry up in one of the two libraries; null when the name is missing.
using OpenSslResolver = void* (*)(OpenSslLibrary library, const char* name, void* context);

// Fills a copy of the linked table with every exported entry found through resolve (stand-ins and
// absent entries stay as they are) and installs it only when every name was found. Returns null
// on success, else the first missing name, with the table left unchanged.
const char* BindOpenSslFunctionsByName(OpenSslResolver resolve, void* context);
