#include "net/tls_trust.h"

#include <cstdio>
#include <memory>

namespace {

struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct BioFree {
    void operator()(BIO* b) const { OpenSslFunctionTable.BIO_free(b); }
};

// Never asks for a pass phrase: certificates carry none, and a prompt would block the thread.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

}  // namespace

int LoadCertBag(const char* fileName, X509_STORE* store) {
    if (fileName == nullptr || *fileName == '\0' || store == nullptr) return 0;
    std::unique_ptr<FILE, FileClose> file(std::fopen(fileName, "r"));
    if (!file) return 0;
    const auto& ssl = OpenSslFunctionTable;
    std::unique_ptr<BIO, BioFree> bio(ssl.BIO_new(ssl.BIO_s_file()));
    if (!bio) return 0;
    ssl.BIO_ctrl(bio.get(), BIO_C_SET_FILE_PTR, BIO_NOCLOSE, file.get());
    int added = 0;
    while (X509* cert = ssl.PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
        // A certificate the store already holds is no failure.
        if (ssl.X509_STORE_add_cert(store, cert) == 1) ++added;
        ssl.X509_free(cert);
    }
    // The end of the file leaves a "no start line" entry behind.
    ssl.ERR_clear_error();
    return added;
}

X509_STORE* LoadTrustStore(SSL_CTX* context, const char* certBag) {
    if (context == nullptr) return nullptr;
    const auto& ssl = OpenSslFunctionTable;
    ssl.SSL_CTX_set_default_verify_paths(context);
    X509_STORE* store = ssl.SSL_CTX_get_cert_store(context);
    if (store != nullptr) LoadCertBag(certBag, store);
    return store;
}
