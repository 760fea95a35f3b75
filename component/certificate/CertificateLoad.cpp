// Reading certificates and keys from PEM, DER and PKCS#12. Every OpenSSL call that may need a
// password gets our callback, which answers with the given password or refuses: OpenSSL's
// own terminal prompt is never reached.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstring>

#include "component/certificate/Certificate.h"

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct P12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct SigFree {
    void operator()(X509_SIG* s) const { X509_SIG_free(s); }
};

// The BIO reads directly from bytes without copying, so bytes must outlive it. The cast to int
// fits because LoadCertificateBytes limits the size.
BioPtr MemoryBio(const std::string& bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
}

struct PasswordSource {
    // Null means no password was given and makes the callback refuse; an empty string is a
    // password.
    const char* password;
    bool used = false;
};

// OpenSSL's password callback: the given password, or a refusal when there is none.
int PasswordCallback(char* buf, int size, int, void* user) {
    auto* source = static_cast<PasswordSource*>(user);
    source->used = true;
    if (source->password == nullptr) return -1;
    const std::size_t n = std::strlen(source->password);
    // A password too long for OpenSSL's buffer is refused, not cut short. One that fills it
    // exactly is fine, since the length is returned and no terminator is needed.
    if (n > std::size_t(size)) return -1;
    std::memcpy(buf, source->password, n);
    return int(n);
}

bool Contains(const std::string& bytes, const char* text) {
    return bytes.find(text) != std::string::npos;
}

// The marker may stand anywhere, so explanatory text before the first block does no harm.
bool LooksPem(const std::string& bytes) {
    return Contains(bytes, "-----BEGIN ");
}

// Covers the PKCS#8 header and the older style with an encryption line inside the block. It is
// asked only after a failed read, to tell a password problem from bad data.
bool PemKeyIsEncrypted(const std::string& bytes) {
    return Contains(bytes, "BEGIN ENCRYPTED PRIVATE KEY") ||
           Contains(bytes, "Proc-Type: 4,ENCRYPTED");
}

LoadResult LoadPkcs12(const std::string& bytes, const char* password, LoadedObjects& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, long(bytes.size())));
    if (!p12) return LoadResult::NotRecognised;
    // Without a password given, only a file protected by none (or an empty one) opens.
    const char* pass = password;
    if (pass == nullptr) {
        // PKCS#12 derives different keys from a null and an empty password, so both are tried and
        // the one that fits is kept for parsing.
        if (PKCS12_verify_mac(p12.get(), nullptr, 0) == 1)
            pass = nullptr;
        else if (PKCS12_verify_mac(p12.get(), "", 0) == 1)
            pass = "";
        else
            return LoadResult::WrongPassword;
    } else if (PKCS12_mac_present(p12.get()) &&
               PKCS12_verify_mac(p12.get(), pass, int(std::strlen(pass))) != 1) {
        return LoadResult::WrongPassword;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    if (PKCS12_parse(p12.get(), pass, &key, &cert, nullptr) != 1) return LoadResult::WrongPassword;
    // PKCS12_parse hands both objects to the caller, so out takes ownership at once.
    out.key.reset(key);
    out.cert.reset(cert);
    if (cert != nullptr) {
        int length = 0;
        // PKCS12_parse stores the friendly name as the certificate's alias. It is taken by length.
        const unsigned char* alias = X509_alias_get0(cert, &length);
        if (alias != nullptr) out.friendlyName.assign(reinterpret_cast<const char*>(alias), length);
    }
    return LoadResult::Ok;
}

LoadResult LoadPemKey(const std::string& bytes, const char* password, LoadedObjects& out) {
    // The ending matches plain, encrypted and algorithm-specific key headers alike. NoKey lets
    // LoadCert accept a file with just a certificate.
    if (!Contains(bytes, "PRIVATE KEY-----")) return LoadResult::NoKey;
    BioPtr bio = MemoryBio(bytes);
    PasswordSource source{password};
    out.key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, &source));
    if (out.key) return LoadResult::Ok;
    return PemKeyIsEncrypted(bytes) ? LoadResult::WrongPassword : LoadResult::NotRecognised;
}

LoadResult LoadDerKey(const std::string& bytes, const char* password, LoadedObjects& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // An encrypted PKCS#8 key has the same outer structure as X509_SIG, so a successful decode
    // marks the key as encrypted.
    std::unique_ptr<X509_SIG, SigFree> sig(d2i_X509_SIG(nullptr, &p, long(bytes.size())));
    if (sig) {
        BioPtr bio = MemoryBio(bytes);
        PasswordSource source{password};
        out.key.reset(d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, PasswordCallback, &source));
        return out.key ? LoadResult::Ok : LoadResult::WrongPassword;
    }
    // Starts again at the first byte, since a d2i call may move the pointer.
    p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Works out the key type from the structure, for keys stored without encryption.
    out.key.reset(d2i_AutoPrivateKey(nullptr, &p, long(bytes.size())));
    return out.key ? LoadResult::Ok : LoadResult::NotRecognised;
}

LoadResult LoadCert(const std::string& bytes, const char* password, LoadedObjects& out) {
    if (LooksPem(bytes)) {
        BioPtr bio = MemoryBio(bytes);
        PasswordSource none{nullptr};
        out.cert.reset(PEM_read_bio_X509(bio.get(), nullptr, PasswordCallback, &none));
        if (!out.cert) return LoadResult::NotRecognised;
        // Reads through a BIO of its own, so the key may stand before or after the certificate. A
        // key that is present but cannot be opened fails the whole load.
        const LoadResult key = LoadPemKey(bytes, password, out);
        return key == LoadResult::NoKey ? LoadResult::Ok : key;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    out.cert.reset(d2i_X509(nullptr, &p, long(bytes.size())));
    // DER counts only if the certificate uses up all the bytes; otherwise the input is tried as
    // PKCS#12.
    if (out.cert && p == reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size())
        return LoadResult::Ok;
    out.cert.reset();
    return LoadPkcs12(bytes, password, out);
}

LoadResult LoadKey(const std::string& bytes, const char* password, LoadedObjects& out) {
    if (LooksPem(bytes)) return LoadPemKey(bytes, password, out);
    const LoadResult p12 = LoadPkcs12(bytes, password, out);
    // Only input that is not PKCS#12 at all moves on to DER, so a wrong password is reported as
    // such.
    if (p12 != LoadResult::NotRecognised) return p12;
    return LoadDerKey(bytes, password, out);
}

}  // namespace

LoadResult LoadCertificateBytes(const std::string& bytes, const char* password, bool wantCert,
                                LoadedObjects& out) {
    // The upper limit keeps the later casts of the size to int and long in range.
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return LoadResult::NotRecognised;
    const LoadResult result =
        wantCert ? LoadCert(bytes, password, out) : LoadKey(bytes, password, out);
    // Failed attempts leave their reasons queued; they are ours, not the host's next caller's.
    ERR_clear_error();
    // A certificate may already have been read when its key fails, so both are dropped and the
    // caller never gets half a result.
    if (result != LoadResult::Ok) {
        out.cert.reset();
        out.key.reset();
    }
    return result;
}
