/*
 * Hashes a buffer in one call and turns a failure into length 0.
 */
#include "ssh/openssl_owners.h"

unsigned int DigestOf(const EVP_MD* md, const void* data, size_t length, unsigned char* out) {
    unsigned int produced = 0;
    if (!md || OpenSslFunctionTable.EVP_Digest(data, length, out, &produced, md, nullptr) != 1)
        return 0;
    return produced;
}
