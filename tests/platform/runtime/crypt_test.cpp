/*
 * Checks random bytes and provider errors, then certificate stores filled from files that the test
 * makes itself. A root and an intermediate certificate are generated with OpenSSL, written as PEM
 * into a temporary directory, and found through the environment variables SSL_CERT_FILE and
 * SSL_CERT_DIR. The variables are therefore set before a system store is opened. Certificates are
 * compared by their encoded bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/crypt.h"
#include "platform/kernel.h"

TEST(Crypt, RandomBytesAndNoProviderKeys) {
    HCRYPTPROV prov = 0;
    // CRYPT_VERIFYCONTEXT asks for a provider without a stored key set, so no container name is
    // needed.
    ASSERT_TRUE(CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    std::vector<BYTE> a(64), b(64);
    ASSERT_TRUE(CryptGenRandom(prov, 64, a.data()));
    ASSERT_TRUE(CryptGenRandom(prov, 64, b.data()));
    // Two independent draws of 64 bytes match with a chance of 1 in 2^512, so equality would mean
    // a broken generator.
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<BYTE>(64, 0));
    // The non-zero start shows that the failing call clears the handle.
    HCRYPTKEY key = 1;
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
    EXPECT_EQ(GetLastError(), DWORD(NTE_NO_KEY));
    EXPECT_EQ(key, 0u);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));

    HCRYPTPROV named = 0;
    // Without CRYPT_VERIFYCONTEXT the name has to refer to an existing key set, and there is none.
    EXPECT_FALSE(CryptAcquireContextW(&named, u"MyKeys", nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEYSET));
    EXPECT_FALSE(CryptAcquireContextA(&named, nullptr, nullptr, 999, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), DWORD(NTE_PROV_TYPE_NOT_DEF));
    EXPECT_FALSE(CryptGenRandom(12345, 4, a.data()));
}

namespace {

// The two overloads let one deleter type serve both kinds of OpenSSL object.
struct Freer {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A certificate for name, issued by issuer (itself when null).
std::unique_ptr<X509, Freer> MakeCert(const char* name, EVP_PKEY* key, X509* issuer,
                                      EVP_PKEY* issuerKey) {
    std::unique_ptr<X509, Freer> x(X509_new());
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), long(std::hash<std::string>{}(name)&0xFFFF));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    // Validity runs from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_NAME* n = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name),
                               -1, -1, 0);
    // Without an issuer the subject name is used for both fields and the certificate's own key
    // signs it, which makes it self-signed.
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : n);
    X509_set_pubkey(x.get(), key);
    X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return x;
}

std::vector<BYTE> Der(X509* x) {
    // A null pointer makes i2d_X509 allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::vector<BYTE> d(p, p + n);
    OPENSSL_free(p);
    return d;
}

void WritePem(const std::string& path, X509* x) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, x);
    fclose(f);
}

// Collects encoded certificates into a set, so a comparison does not depend on the order in which
// the store lists them.
std::set<std::vector<BYTE>> Enumerate(HCERTSTORE store) {
    std::set<std::vector<BYTE>> out;
    PCCERT_CONTEXT c = nullptr;
    // Passing the previous context back frees it, so the loop needs no release of its own. A
    // caller that stops early would have to free the last one.
    while ((c = CertEnumCertificatesInStore(store, c)))
        out.insert(std::vector<BYTE>(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded));
    // The end of the list is reported as an error code too; another code here would mean the
    // listing broke off.
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
    return out;
}

}  // namespace

TEST(CertStores, SystemStoresAreTheDefaultVerifyPaths) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zevcerts-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // mkdtemp replaces the X characters in place, so the path is copied after the call.
    const std::string dir = tmpl;
    std::unique_ptr<EVP_PKEY, Freer> rootKey(EVP_EC_gen("P-256")), leafKey(EVP_EC_gen("P-256"));
    auto root = MakeCert("Test Root", rootKey.get(), nullptr, nullptr);
    auto leaf = MakeCert("Test Intermediate", leafKey.get(), root.get(), rootKey.get());
    WritePem(dir + "/bundle.pem", root.get());
    std::filesystem::create_directory(dir + "/hashed");
    WritePem(dir + "/hashed/0a1b2c3d.0", leaf.get());
    WritePem(dir + "/hashed/not-hashed.pem", root.get());  // ignored like OpenSSL does
    setenv("SSL_CERT_FILE", (dir + "/bundle.pem").c_str(), 1);
    // The variable holds a list separated by colons. The first directory does not exist and must
    // not stop the second from being read.
    setenv("SSL_CERT_DIR", (dir + "/none:" + dir + "/hashed").c_str(), 1);

    HCERTSTORE rootStore =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
    ASSERT_NE(rootStore, nullptr);
    // ROOT shows both certificates, from the bundle and from the directory. CA below lists just
    // the intermediate, the one whose issuer differs from its subject.
    EXPECT_EQ(Enumerate(rootStore),
              (std::set<std::vector<BYTE>>{Der(root.get()), Der(leaf.get())}));
    HCERTSTORE caStore = CertOpenSystemStoreA(0, "CA");
    EXPECT_EQ(Enumerate(caStore), (std::set<std::vector<BYTE>>{Der(leaf.get())}));
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    EXPECT_TRUE(Enumerate(my).empty());

    // A context outlives its closed store; system stores take no additions.
    PCCERT_CONTEXT kept = CertEnumCertificatesInStore(rootStore, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(CertCloseStore(rootStore, 0));
    EXPECT_GT(kept->cbCertEncoded, 0u);
    EXPECT_FALSE(CertAddCertificateContextToStore(caStore, kept, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(E_ACCESSDENIED));

    // A memory store, as the component builds one to collect certificates.
    HCERTSTORE mem = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(mem, nullptr);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(mem, kept, CERT_STORE_ADD_USE_EXISTING, &added));
    // Adding the same certificate again succeeds with USE_EXISTING and leaves one entry, while
    // ADD_NEW refuses the duplicate.
    ASSERT_TRUE(CertAddCertificateContextToStore(mem, kept, CERT_STORE_ADD_USE_EXISTING, nullptr));
    EXPECT_FALSE(CertAddCertificateContextToStore(mem, kept, CERT_STORE_ADD_NEW, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_EXISTS));
    EXPECT_EQ(Enumerate(mem).size(), 1u);
    // The returned context belongs to the store it was added to, not to the one that kept came
    // from.
    EXPECT_EQ(added->hCertStore, mem);
    CertFreeCertificateContext(added);
    CertFreeCertificateContext(kept);

    std::vector<BYTE> der = Der(leaf.get());
    PCCERT_CONTEXT made =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    ASSERT_NE(made, nullptr);
    PCCERT_CONTEXT dup = CertDuplicateCertificateContext(made);
    // Duplicating returns the same pointer with one more reference, so made needs two frees in
    // all.
    EXPECT_EQ(dup, made);
    CertFreeCertificateContext(dup);
    HCRYPTPROV prov;
    DWORD spec;
    BOOL freeIt;
    // A context built from encoded bytes carries no link to a private key.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(made, 0, nullptr, &prov, &spec, &freeIt));
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NO_KEY_PROPERTY));
    CertFreeCertificateContext(made);
    // With one byte gone, the length stated in the outer DER header runs past the end of the data.
    der.pop_back();  // cut short
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size())),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_BADTAG));
    const BYTE junk[] = {1, 2, 3};
    EXPECT_FALSE(CertAddEncodedCertificateToStore(mem, X509_ASN_ENCODING, junk, 3,
                                                  CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(mem, 0);
    CertCloseStore(caStore, 0);
    CertCloseStore(my, 0);
    // The environment belongs to the whole process, so later tests would otherwise look for
    // certificates in the deleted directory.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    std::filesystem::remove_all(dir);
}
