// "ssh-dss": DSA keys with SHA-1 signatures of two 20-byte values.
#pragma once

#include "ssh/crypto_kex.h"
#include "ssh/openssl_owners.h"

class cryptoDSS : public cryptoKEX {
  public:
    cryptoDSS();
    // Takes ownership of a key, with its private part when it is to sign.
    explicit cryptoDSS(DSA* key);

    int Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data, DWORD dataLength,
               int compat) override;
    CByteBuffer* GetPublicKeyBlob() override;
    int SetPublicKeyBlob(CByteBuffer& blob) override;
    int Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
             DWORD dataLength, int compat) override;
    bool Equals(const cryptoKEX& other) const override;

    DsaPtr key;
};
