// Trust anchors of a TLS context: the library's default verify paths (the system's CA bundle,
// or SSL_CERT_FILE / SSL_CERT_DIR) and the certificates of the host's own PEM file.
#pragma once

#include "net/openssl_functions.h"

// Adds every PEM certificate of the file to the store; text between the blocks is skipped. A
// file that cannot be opened adds nothing. Returns the number of certificates added.
int LoadCertBag(const char* fileName, X509_STORE* store);

// Loads the anchors into the context's store once and returns that store (null when the
// context has none). certBag names the host's PEM file (UTF-8, as the file system has it);
// null or empty means none.
X509_STORE* LoadTrustStore(SSL_CTX* context, const char* certBag);
