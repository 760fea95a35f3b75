// Owners for the OpenSSL objects of the SSH code, freeing (and where they hold secrets, wiping)
// through the function table.
#pragma once

#include <memory>

#include "net/openssl_functions.h"

#define ZEV_OPENSSL_OWNER(Owner, Type, release)                             \
    struct Owner##Free {                                                    \
        void operator()(Type* p) const { OpenSslFunctionTable.release(p); } \
    };                                                                      \
    using Owner = std::unique_ptr<Type, Owner##Free>;

ZEV_OPENSSL_OWNER(BignumPtr, BIGNUM, BN_clear_free)
ZEV_OPENSSL_OWNER(BnCtxPtr, BN_CTX, BN_CTX_free)
ZEV_OPENSSL_OWNER(DhPtr, DH, DH_free)
ZEV_OPENSSL_OWNER(RsaPtr, RSA, RSA_free)
ZEV_OPENSSL_OWNER(DsaPtr, DSA, DSA_free)
ZEV_OPENSSL_OWNER(DsaSigPtr, DSA_SIG, DSA_SIG_free)
ZEV_OPENSSL_OWNER(EcKeyPtr, EC_KEY, EC_KEY_free)
ZEV_OPENSSL_OWNER(EcPointPtr, EC_POINT, EC_POINT_clear_free)
ZEV_OPENSSL_OWNER(EcdsaSigPtr, ECDSA_SIG, ECDSA_SIG_free)

#undef ZEV_OPENSSL_OWNER

// Digest of data into out (at least EVP_MAX_MD_SIZE bytes); the digest length, or 0 on failure.
unsigned int DigestOf(const EVP_MD* md, const void* data, size_t length, unsigned char* out);

// A digest on the stack that is wiped when it goes out of scope.
struct ScratchDigest {
    unsigned char bytes[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    ~ScratchDigest() { OpenSslFunctionTable.OPENSSL_cleanse(bytes, sizeof bytes); }
};
