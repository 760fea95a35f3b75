/*
 * Computes and checks the HMAC of SSH packets for the algorithm picked by name. Choosing the
 * algorithm fixes the key and MAC lengths and drops the old key, so it must come before the key is
 * set. The OpenSSL context is built on the first computation and then reused for each packet until
 * the key or algorithm changes. Results land in one internal buffer, which the next computation
 * overwrites.
 */
#include "ssh/crypto_mac.h"

#include <cstring>

cryptoMAC::~cryptoMAC() {
    Release();
    OpenSslFunctionTable.OPENSSL_cleanse(output_, sizeof output_);
}

void cryptoMAC::Release() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (key_) {
        // Wiping needs the length the key was stored with, so this must run before keyLength
        // changes.
        t.OPENSSL_cleanse(key_, static_cast<size_t>(keyLength));
        delete[] key_;
        key_ = nullptr;
    }
    t.EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
}

void cryptoMAC::Init(const char* sshName, const EVP_MD* digest, int macBytes) {
    // Comes first because the old key is still measured by the old keyLength.
    Release();
    name = sshName;
    digest_ = digest;
    // The key is as long as the digest's output, even for a truncated MAC: hmac-sha1-96 has a
    // 20-byte key and a 12-byte MAC.
    keyLength = digest ? OpenSslFunctionTable.EVP_MD_get_size(digest) : 0;
    macLength = macBytes;
}

void cryptoMAC::InitHmacSha2_256() {
    Init("hmac-sha2-256", OpenSslFunctionTable.EVP_sha256(), 32);
}
void cryptoMAC::InitHmacSha2_512() {
    Init("hmac-sha2-512", OpenSslFunctionTable.EVP_sha512(), 64);
}
void cryptoMAC::InitHmacSha1() {
    Init("hmac-sha1", OpenSslFunctionTable.EVP_sha1(), 20);
}
void cryptoMAC::InitHmacSha1_96() {
    Init("hmac-sha1-96", OpenSslFunctionTable.EVP_sha1(), 12);
}
void cryptoMAC::InitHmacMd5() {
    Init("hmac-md5", OpenSslFunctionTable.EVP_md5(), 16);
}

bool cryptoMAC::InitByName(const char* sshName) {
    if (!sshName) return false;
    struct Entry {
        const char* name;
        void (cryptoMAC::*init)();
    };
    static constexpr Entry kMacs[] = {
        {"hmac-sha2-256", &cryptoMAC::InitHmacSha2_256},
        {"hmac-sha2-512", &cryptoMAC::InitHmacSha2_512},
        {"hmac-sha1", &cryptoMAC::InitHmacSha1},
        {"hmac-sha1-96", &cryptoMAC::InitHmacSha1_96},
        {"hmac-md5", &cryptoMAC::InitHmacMd5},
    };
    for (const Entry& e : kMacs) {
        if (std::strcmp(e.name, sshName) == 0) {
            (this->*e.init)();
            return true;
        }
    }
    // An unknown name returns before Init, so the algorithm and key in use stay as they were.
    if (*sshName && std::strcmp(sshName, "none") != 0) return false;
    Init("", nullptr, 0);
    return true;
}

// Reads exactly keyLength bytes from key. Under "none" that length is 0 and nothing is kept.
void cryptoMAC::SetKey(const unsigned char* key) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (key_) {
        t.OPENSSL_cleanse(key_, static_cast<size_t>(keyLength));
        delete[] key_;
        key_ = nullptr;
    }
    // The context was keyed with the old key, so it must go; the next Compute builds a new one.
    t.EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    if (!key || keyLength <= 0) return;
    key_ = new unsigned char[static_cast<size_t>(keyLength)];
    std::memcpy(key_, key, static_cast<size_t>(keyLength));
}

const unsigned char* cryptoMAC::Compute(unsigned int sequence, const unsigned char* bytes,
                                        int length) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    // Without a MAC or key the result is null, so Verify answers false under "none" instead of
    // accepting.
    if (!key_ || !digest_ || macLength <= 0 || macLength > kMaxMacLength || length < 0)
        return nullptr;
    if (!ctx_) {
        EVP_MAC* mac = t.EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac) return nullptr;
        ctx_ = t.EVP_MAC_CTX_new(mac);
        t.EVP_MAC_free(mac);  // the context holds its own reference
        if (!ctx_) return nullptr;
        OSSL_PARAM params[2] = {
            t.OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                               const_cast<char*>(t.EVP_MD_get0_name(digest_)), 0),
            t.OSSL_PARAM_construct_end()};
        // A context that could not be keyed is dropped, or the next call would take the restart
        // path with no key in it.
        if (t.EVP_MAC_init(ctx_, key_, static_cast<size_t>(keyLength), params) != 1) {
            t.EVP_MAC_CTX_free(ctx_);
            ctx_ = nullptr;
            return nullptr;
        }
    } else if (t.EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) {
        return nullptr;
    }
    // The sequence number goes in big-endian, as SSH requires: 258 becomes 00 00 01 02.
    const unsigned char seq[4] = {
        static_cast<unsigned char>(sequence >> 24), static_cast<unsigned char>(sequence >> 16),
        static_cast<unsigned char>(sequence >> 8), static_cast<unsigned char>(sequence)};
    size_t produced = 0;
    // HMAC writes its full length, and only a result shorter than macLength is an error:
    // hmac-sha1-96 produces 20 bytes, of which callers use 12.
    if (t.EVP_MAC_update(ctx_, seq, sizeof seq) != 1 ||
        t.EVP_MAC_update(ctx_, bytes, static_cast<size_t>(length)) != 1 ||
        t.EVP_MAC_final(ctx_, output_, &produced, sizeof output_) != 1 ||
        produced < static_cast<size_t>(macLength))
        return nullptr;
    return output_;
}

bool cryptoMAC::Verify(unsigned int sequence, const unsigned char* bytes, int length,
                       const unsigned char* mac) {
    const unsigned char* expected = Compute(sequence, bytes, length);
    // mac must point to at least macLength bytes. A null result is tested first, so a failed
    // computation never counts as a match.
    return expected &&
           OpenSslFunctionTable.CRYPTO_memcmp(expected, mac, static_cast<size_t>(macLength)) == 0;
}
