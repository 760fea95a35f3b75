// Stand-ins for entry points that OpenSSL 3 no longer exports. Each calls its OpenSSL 3
// replacement through the table, so it follows whichever library is bound.
#pragma once

#include "net/openssl_functions.h"

namespace openssl_standin {

EVP_MD_CTX* EVP_MD_CTX_create();
void EVP_MD_CTX_destroy(EVP_MD_CTX* ctx);
int EVP_MD_CTX_init(EVP_MD_CTX* ctx);
void HMAC_CTX_init(HMAC_CTX* ctx);
void HMAC_CTX_cleanup(HMAC_CTX* ctx);
void OPENSSL_add_all_algorithms_conf();
void OPENSSL_add_all_algorithms_noconf();
void ERR_load_crypto_strings();
void ERR_free_strings();
void OBJ_cleanup();
void EVP_cleanup();
int EVP_MD_size(const EVP_MD* md);
const EVP_MD* EVP_dss();
int SSL_library_init();
void SSL_load_error_strings();
const SSL_METHOD* SSLv23_client_method();
X509* SSL_get_peer_certificate(const SSL* ssl);

}  // namespace openssl_standin
