// Message authentication of SSH packets: HMAC over the 4-byte sequence number and the packet.
#pragma once

#include "net/openssl_functions.h"

class cryptoMAC {
  public:
    static constexpr int kMaxMacLength = 64;

    // The "none" MAC: no name, no key, no digest, lengths 0.
    cryptoMAC() = default;
    ~cryptoMAC();
    cryptoMAC(const cryptoMAC&) = delete;
    cryptoMAC& operator=(const cryptoMAC&) = delete;

    void InitHmacSha2_256();
    void InitHmacSha2_512();
    void InitHmacSha1();
    void InitHmacSha1_96();
    void InitHmacMd5();
    // Chooses the MAC by its SSH name ("" or "none" for no MAC); false for an unknown name.
    bool InitByName(const char* sshName);

    // Keeps a copy of keyLength bytes; null drops the key.
    void SetKey(const unsigned char* key);

    // The MAC of (sequence number, bytes) in the first macLength bytes of the result; null
    // when no key is set or the MAC cannot be computed.
    const unsigned char* Compute(unsigned int sequence, const unsigned char* bytes, int length);

    // Whether mac equals the MAC of (sequence number, bytes), compared in constant time.
    bool Verify(unsigned int sequence, const unsigned char* bytes, int length,
                const unsigned char* mac);

    const char* name = "";
    int keyLength = 0;
    int macLength = 0;

  private:
    void Init(const char* sshName, const EVP_MD* digest, int macBytes);
    void Release();

    unsigned char output_[kMaxMacLength] = {};
    const EVP_MD* digest_ = nullptr;
    unsigned char* key_ = nullptr;
    EVP_MAC_CTX* ctx_ = nullptr;  // keyed once; each packet restarts it from the key
};
