#include "net/openssl_standins.h"

namespace openssl_standin {

EVP_MD_CTX* EVP_MD_CTX_create() {
    return OpenSslFunctionTable.EVP_MD_CTX_new();
}
void EVP_MD_CTX_destroy(EVP_MD_CTX* ctx) {
    OpenSslFunctionTable.EVP_MD_CTX_free(ctx);
}
int EVP_MD_CTX_init(EVP_MD_CTX* ctx) {
    return OpenSslFunctionTable.EVP_MD_CTX_reset(ctx);
}

// HMAC contexts are opaque now; they come from HMAC_CTX_new and are reset in place.
void HMAC_CTX_init(HMAC_CTX* ctx) {
    if (ctx) OpenSslFunctionTable.HMAC_CTX_reset(ctx);
}
void HMAC_CTX_cleanup(HMAC_CTX* ctx) {
    if (ctx) OpenSslFunctionTable.HMAC_CTX_reset(ctx);
}

void OPENSSL_add_all_algorithms_conf() {
    OpenSslFunctionTable.OPENSSL_init_crypto(
        OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
        nullptr);
}
void OPENSSL_add_all_algorithms_noconf() {
    OpenSslFunctionTable.OPENSSL_init_crypto(
        OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}
void ERR_load_crypto_strings() {
    OpenSslFunctionTable.OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// OpenSSL 3 frees its global state at process exit by itself.
void ERR_free_strings() {}
void OBJ_cleanup() {}
void EVP_cleanup() {}

int EVP_MD_size(const EVP_MD* md) {
    return OpenSslFunctionTable.EVP_MD_get_size(md);
}

// DSA signatures over SHA-1 are now SHA-1 with a DSA key.
const EVP_MD* EVP_dss() {
    return OpenSslFunctionTable.EVP_sha1();
}

int SSL_library_init() {
    return OpenSslFunctionTable.OPENSSL_init_ssl(0, nullptr);
}
void SSL_load_error_strings() {
    OpenSslFunctionTable.OPENSSL_init_ssl(
        OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// The version-flexible method; the context's version bounds choose the versions.
const SSL_METHOD* SSLv23_client_method() {
    return OpenSslFunctionTable.TLS_client_method();
}

// Like the old call, the caller owns a reference to the certificate and frees it.
X509* SSL_get_peer_certificate(const SSL* ssl) {
    return OpenSslFunctionTable.SSL_get1_peer_certificate(ssl);
}

}  // namespace openssl_standin
