/*
 * Checks the global table of OpenSSL function pointers against the library the program is linked
 * with. The expected addresses come from dlsym on the libraries already in the process, either
 * directly or through a resolver callback that can hide one name to imitate an incomplete library.
 * The tests then compare entries by kind, call the replacements and try bindings that must fail.
 * Since they share and sometimes damage the one table, the fixture binds the linked library again
 * before and after each test.
 */
#include "net/openssl_functions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct LoadedLibraries {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the addresses
    // are those of the copy in use and not of a second one. The handle still counts as a reference
    // and needs its dlclose.
    void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
    void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
    ~LoadedLibraries() {
        if (ssl) dlclose(ssl);
        if (crypto) dlclose(crypto);
    }
};

struct ResolverState {
    LoadedLibraries* libraries;
    const char* hidden;  // a name the resolver pretends not to find
};

// Callback for the binding by name; context carries the ResolverState. Returning null for the
// hidden name looks to the binder just like a library without that export.
void* Resolve(OpenSslLibrary library, const char* name, void* context) {
    auto* state = static_cast<ResolverState*>(context);
    if (state->hidden && std::strcmp(name, state->hidden) == 0) return nullptr;
    return dlsym(
        library == OpenSslLibrary::Crypto ? state->libraries->crypto : state->libraries->ssl, name);
}

class OpenSslFunctionTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(BindOpenSslFunctions(nullptr, nullptr), 0u); }
    // Runs after a failed assertion too, so an entry set to null by one test can't reach the next.
    void TearDown() override { BindOpenSslFunctions(nullptr, nullptr); }
};

TEST_F(OpenSslFunctionTableTest, ExportedEntriesAreTheLinkedLibrarysFunctions) {
    LoadedLibraries libraries;
    ASSERT_NE(libraries.crypto, nullptr);
    ASSERT_NE(libraries.ssl, nullptr);
    for (const OpenSslEntry& entry : OpenSslEntries()) {
        void* bound = entry.address(OpenSslFunctionTable);
        void* handle = entry.library == OpenSslLibrary::Crypto ? libraries.crypto : libraries.ssl;
        void* exported = dlsym(handle, entry.name);
        switch (entry.kind) {
            case OpenSslEntryKind::Export:
                EXPECT_EQ(bound, exported) << entry.name;
                break;
            case OpenSslEntryKind::StandIn:
                // Gone from the library, served here instead.
                EXPECT_EQ(exported, nullptr) << entry.name;
                EXPECT_NE(bound, nullptr) << entry.name;
                break;
            case OpenSslEntryKind::Absent:
                EXPECT_EQ(exported, nullptr) << entry.name;
                EXPECT_EQ(bound, nullptr) << entry.name;
                break;
        }
    }
}

TEST_F(OpenSslFunctionTableTest, StandInsActLikeTheirReplacements) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    EXPECT_EQ(t.EVP_dss(), t.EVP_sha1());
    EXPECT_EQ(t.EVP_MD_size(t.EVP_sha512()), 64);
    EXPECT_EQ(t.EVP_MD_size(t.EVP_md5()), 16);
    EXPECT_EQ(t.SSLv23_client_method(), t.TLS_client_method());
    EXPECT_EQ(t.SSL_library_init(), 1);
    t.SSL_load_error_strings();
    t.OPENSSL_add_all_algorithms_noconf();
    t.EVP_cleanup();

    EVP_MD_CTX* ctx = t.EVP_MD_CTX_create();
    ASSERT_NE(ctx, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(t.EVP_DigestInit_ex(ctx, t.EVP_sha1(), nullptr), 1);
    ASSERT_EQ(t.EVP_DigestUpdate(ctx, "abc", 3), 1);
    ASSERT_EQ(t.EVP_DigestFinal(ctx, digest, &length), 1);
    // Called on a context that has already been used; it must report success and leave the context
    // fit to be destroyed.
    EXPECT_EQ(t.EVP_MD_CTX_init(ctx), 1);
    t.EVP_MD_CTX_destroy(ctx);
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(digest[0], 0xA9);  // SHA-1("abc") = a9993e36...
    EXPECT_EQ(digest[19], 0x9D);
}

// These entries are null, so code that uses them has to test the pointer before calling.
TEST_F(OpenSslFunctionTableTest, NamesGoneWithoutReplacementAreAbsent) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    EXPECT_EQ(t.FIPS_mode, nullptr);
    EXPECT_EQ(t.FIPS_mode_set, nullptr);
    EXPECT_EQ(t.SSLv2_client_method, nullptr);
    EXPECT_EQ(t.SSLv3_client_method, nullptr);
    EXPECT_EQ(t.i2d_ASN1_bytes, nullptr);
}

TEST_F(OpenSslFunctionTableTest, LegacyProviderServesBlowfishBesideTheDefault) {
    ASSERT_TRUE(OpenSslLegacyProviderLoaded());
    // BF-CBC comes from the legacy provider, the other two from the default one. Both kinds are
    // tried because loading a provider explicitly stops OpenSSL from loading the default by
    // itself.
    for (const char* name : {"BF-CBC", "AES-128-CTR", "DES-EDE3-CBC"}) {
        EVP_CIPHER* cipher = OpenSslFunctionTable.EVP_CIPHER_fetch(nullptr, name, nullptr);
        EXPECT_NE(cipher, nullptr) << name;
        // Also reached with null after a failed fetch, which the OpenSSL free function accepts.
        OpenSslFunctionTable.EVP_CIPHER_free(cipher);
    }
}

TEST_F(OpenSslFunctionTableTest, BindingByNameTakesEveryExportOrNothing) {
    LoadedLibraries libraries;
    ResolverState all{&libraries, nullptr};
    // A null result means that no name was missing; otherwise the result is the name that could
    // not be found.
    EXPECT_EQ(BindOpenSslFunctionsByName(Resolve, &all), nullptr);
    for (const OpenSslEntry& entry : OpenSslEntries())
        EXPECT_EQ(entry.address(OpenSslFunctionTable), entry.address(LinkedOpenSslFunctions()))
            << entry.name;

    // A library without one entry is refused as a whole; the bound table stays as it was.
    OpenSslFunctionTable.EVP_sha1 = nullptr;
    // EVP_sha1 was cleared as a marker: if the failed binding wrote even part of the table, the
    // pointer could come back. The null check at the end shows that it did not.
    ResolverState missing{&libraries, "SSL_copy_session_id"};
    EXPECT_STREQ(BindOpenSslFunctionsByName(Resolve, &missing), "SSL_copy_session_id");
    EXPECT_EQ(OpenSslFunctionTable.EVP_sha1, nullptr);
}

TEST_F(OpenSslFunctionTableTest, ExternalPairIsRefusedAndTheLinkedLibraryStaysBound) {
    // The same marker serves the opposite purpose here: a failed switch by path must bind the
    // linked library afresh, which brings the pointer back.
    OpenSslFunctionTable.EVP_sha1 = nullptr;
    EXPECT_EQ(BindOpenSslFunctions("/opt/fips/libcrypto.so.3", "/opt/fips/libssl.so.3"),
              kErrorFipsLibraryLoad);
    EXPECT_EQ(FipsModeActive, 0);
    EXPECT_EQ(OpenSslFunctionTable.EVP_sha1, LinkedOpenSslFunctions().EVP_sha1);

    // Either path missing or empty means the linked library.
    EXPECT_EQ(BindOpenSslFunctions("", "/opt/fips/libssl.so.3"), 0u);
    EXPECT_EQ(BindOpenSslFunctions("/opt/fips/libcrypto.so.3", nullptr), 0u);
}

}  // namespace
