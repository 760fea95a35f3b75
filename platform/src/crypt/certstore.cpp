// Certificate stores and contexts over DER bytes; the system stores come from OpenSSL's
// default verify paths. A store lives while it is open or any context from it lives.
#include "platform/certstore.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/kernel.h"

namespace {

using Der = std::vector<BYTE>;

// refs counts the opener's handle plus one for each live context made from the store. lock guards
// certs, which is only ever appended to, so an index held by a context stays right.
struct Store {
    std::atomic<long> refs{1};
    bool readOnly = false;
    std::mutex lock;
    std::vector<Der> certs;
};

// The public record comes first, so a PCCERT_CONTEXT is the address of its Context.
struct Context {
    CERT_CONTEXT pub{};
    // pub.pbCertEncoded points into this vector, so it must not change while the context lives.
    Der der;
    std::atomic<long> refs{1};
    Store* store = nullptr;  // a counted reference, or none
    size_t index = 0;        // its place in the store, for enumeration
};

void ReleaseStore(Store* s) {
    // The thread that brings the count to zero deletes the store, so s must not be used after
    // giving up a reference.
    if (--s->refs == 0) delete s;
}

Context* Impl(PCCERT_CONTEXT p) {
    // Valid only for pointers that came from MakeContext; a CERT_CONTEXT built elsewhere has no
    // Context around it.
    return reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(p));
}

// Returns a context with one reference, owned by the caller, and adds a reference to the store if
// there is one.
PCCERT_CONTEXT MakeContext(Der der, Store* store, size_t index) {
    auto* c = new Context;
    // The bytes are moved in first, because the public pointer and length below are taken from
    // their final place.
    c->der = std::move(der);
    c->pub.dwCertEncodingType = X509_ASN_ENCODING;
    c->pub.pbCertEncoded = c->der.data();
    c->pub.cbCertEncoded = DWORD(c->der.size());
    c->pub.hCertStore = store;
    c->store = store;
    c->index = index;
    if (store) ++store->refs;
    return &c->pub;
}

// Returns FALSE so that callers can set the error and leave in one statement.
BOOL Fail(HRESULT code) {
    SetLastError(DWORD(code));
    return FALSE;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

Der DerOf(X509* x) {
    unsigned char* out = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to go back through
    // OPENSSL_free. An encoding failure yields an empty Der, which SystemStore skips.
    int n = i2d_X509(x, &out);
    if (n <= 0) return {};
    Der der(out, out + n);
    OPENSSL_free(out);
    return der;
}

bool SelfSigned(X509* x) {
    // Asks whether the certificate could be its own issuer, by comparing names and extensions. The
    // signature is not verified.
    return X509_check_issued(x, x) == X509_V_OK;
}

// Appends each certificate in the file. One that cannot be opened adds nothing, so absent default
// paths are harmless.
void ReadPemFile(const std::string& path, std::vector<X509Ptr>* out) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (!bio) {
        // OpenSSL's error queue belongs to the thread, and an entry left here could be mistaken
        // for the failure of a later call.
        ERR_clear_error();
        return;
    }
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out->emplace_back(x);
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(bio);
}

// OpenSSL's hashed folder names: eight hex digits, a dot, a number.
bool HashedName(const char* n) {
    size_t len = std::strlen(n);
    // Ten is the shortest form, such as "0a1b2c3d.0": eight digits, the dot and one digit.
    if (len < 10 || n[8] != '.') return false;
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
    for (size_t i = 9; i < len; ++i)
        if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

// Reads the bundle file first and then each folder. The environment variables OpenSSL itself uses
// take precedence over its built-in paths.
std::vector<X509Ptr> DefaultVerifyCertificates() {
    std::vector<X509Ptr> certs;
    const char* file = std::getenv(X509_get_default_cert_file_env());
    ReadPemFile(file ? file : X509_get_default_cert_file(), &certs);
    const char* dirs = std::getenv(X509_get_default_cert_dir_env());
    const std::string list = dirs ? dirs : X509_get_default_cert_dir();
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        // For "/a:/b" the first round takes "/a" with end at 2, and the second starts at 3, finds
        // no colon and takes the rest. Empty items are skipped.
        std::string dir = list.substr(start, end == std::string::npos ? end : end - start);
        if (DIR* d = dir.empty() ? nullptr : opendir(dir.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (HashedName(e->d_name)) names.push_back(e->d_name);
            closedir(d);
            // readdir promises no order, so sorting keeps the order of enumeration the same from
            // run to run.
            std::sort(names.begin(), names.end());
            for (const auto& n : names) ReadPemFile(dir + "/" + n, &certs);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return certs;
}

Store* SystemStore(const std::string& name) {
    auto* s = new Store;
    s->readOnly = true;
    const bool root = strcasecmp(name.c_str(), "ROOT") == 0;
    const bool ca = strcasecmp(name.c_str(), "CA") == 0;
    if (!root && !ca) return s;  // MY and the rest: nothing here
    for (X509Ptr& x : DefaultVerifyCertificates()) {
        // CA keeps only certificates issued by another, while ROOT takes everything found.
        if (ca && SelfSigned(x.get())) continue;
        Der der = DerOf(x.get());
        // The same certificate can be in both the bundle and a folder, so equal encodings are kept
        // once.
        if (!der.empty() && std::find(s->certs.begin(), s->certs.end(), der) == s->certs.end())
            s->certs.push_back(std::move(der));
    }
    return s;
}

// Accepts exactly one certificate. d2i_X509 moves q past what it parsed, so a 900-byte certificate
// in a 901-byte buffer is refused because q stops one byte short.
bool ValidDer(const BYTE* p, DWORD n) {
    if (!p || n == 0) return false;
    const unsigned char* q = p;
    X509Ptr x(d2i_X509(nullptr, &q, long(n)));
    ERR_clear_error();
    return x && q == p + n;
}

}  // namespace

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV, DWORD, const void* para) {
    // Current user and local machine read the same paths.
    if (provider == CERT_STORE_PROV_MEMORY) return new Store;
    // The provider constants are compared as pointer values, so a provider given as text is not
    // matched by its characters.
    std::string name;
    if (provider == CERT_STORE_PROV_SYSTEM_W && para) {
        auto* w = static_cast<LPCWSTR>(para);
        size_t n = 0;
        while (w[n]) ++n;
        name = Utf16ToUtf8({w, n});
    } else if (provider == CERT_STORE_PROV_SYSTEM_A && para) {
        name = static_cast<LPCSTR>(para);
    } else {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    return SystemStore(name);
}

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV, LPCSTR name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV, LPCWSTR name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

BOOL CertCloseStore(HCERTSTORE h, DWORD) {
    // Gives up the opener's reference only. Contexts still held keep the store and its
    // certificates alive.
    if (h) ReleaseStore(static_cast<Store*>(h));
    return TRUE;
}

// Takes over the caller's reference to prev and returns a new context, so a loop that runs until
// null has nothing left to free.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE h, PCCERT_CONTEXT prev) {
    auto* s = static_cast<Store*>(h);
    if (!s) {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    // A null prev, or one from another store, starts at the first certificate. With two in the
    // store, the indexes are 0, 1 and then 2, which ends the walk with CRYPT_E_NOT_FOUND.
    size_t index = prev && Impl(prev)->store == s ? Impl(prev)->index + 1 : 0;
    PCCERT_CONTEXT out = nullptr;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (index < s->certs.size()) out = MakeContext(s->certs[index], s, index);
    }
    // Freed only now, since its index was needed above.
    if (prev) CertFreeCertificateContext(prev);
    if (!out) SetLastError(DWORD(CRYPT_E_NOT_FOUND));
    return out;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE h, DWORD, const BYTE* pb, DWORD cb,
                                      DWORD disposition, PCCERT_CONTEXT* out) {
    if (out) *out = nullptr;
    auto* s = static_cast<Store*>(h);
    if (!s) return Fail(E_INVALIDARG);
    if (s->readOnly) return Fail(E_ACCESSDENIED);
    if (!ValidDer(pb, cb)) return Fail(CRYPT_E_ASN1_BADTAG);
    // Copied and validated before the lock is taken, which keeps parsing out of the locked part.
    Der der(pb, pb + cb);
    std::lock_guard<std::mutex> guard(s->lock);
    auto it = std::find(s->certs.begin(), s->certs.end(), der);
    // The place a new entry would get, read before push_back. With three stored, an addition gets
    // 3, while a match found at 1 sets index to 1.
    size_t index = s->certs.size();
    switch (disposition) {
        case CERT_STORE_ADD_NEW:
            // Certificates count as the same only when their encodings are equal byte for byte.
            if (it != s->certs.end()) return Fail(CRYPT_E_EXISTS);
            s->certs.push_back(der);
            break;
        case CERT_STORE_ADD_USE_EXISTING:
        case CERT_STORE_ADD_REPLACE_EXISTING:  // the same bytes: replacing changes nothing
            if (it != s->certs.end())
                index = size_t(it - s->certs.begin());
            else
                s->certs.push_back(der);
            break;
        case CERT_STORE_ADD_ALWAYS:
            // Adds a second copy even when the bytes are already there, and it is then enumerated
            // twice.
            s->certs.push_back(der);
            break;
        default:
            return Fail(E_INVALIDARG);
    }
    if (out) *out = MakeContext(s->certs[index], s, index);
    return TRUE;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE h, PCCERT_CONTEXT ctx, DWORD disposition,
                                      PCCERT_CONTEXT* out) {
    if (!ctx) return Fail(E_INVALIDARG);
    // Only the encoded bytes are passed on, so the new entry and *out belong to h and ctx keeps
    // its own store.
    return CertAddEncodedCertificateToStore(h, ctx->dwCertEncodingType, ctx->pbCertEncoded,
                                            ctx->cbCertEncoded, disposition, out);
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD, const BYTE* pb, DWORD cb) {
    if (!ValidDer(pb, cb)) {
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    // Belongs to no store, so passing it to CertEnumCertificatesInStore as prev starts from the
    // beginning.
    return MakeContext(Der(pb, pb + cb), nullptr, 0);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT p) {
    // The same pointer is returned with one more reference, so each duplicate needs its own
    // CertFreeCertificateContext.
    if (p) ++Impl(p)->refs;
    return p;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT p) {
    if (!p) return TRUE;
    Context* c = Impl(p);
    if (--c->refs == 0) {
        // Read before the context is deleted. The store goes last, and this may be its final
        // reference if the handle was closed earlier.
        Store* s = c->store;
        delete c;
        if (s) ReleaseStore(s);
    }
    return TRUE;
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD, void*, HCRYPTPROV* prov,
                                       DWORD* keySpec, BOOL* callerFree) {
    // Outputs are cleared before the checks, so a caller that ignores the result finds no key and
    // nothing to free. Contexts here carry no private key, so the call fails for every
    // certificate.
    if (prov) *prov = 0;
    if (keySpec) *keySpec = 0;
    if (callerFree) *callerFree = FALSE;
    if (!cert) return Fail(E_INVALIDARG);
    return Fail(CRYPT_E_NO_KEY_PROPERTY);
}
