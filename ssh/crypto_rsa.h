// "ssh-rsa": RSA keys with PKCS #1 v1.5 signatures over SHA-1.
#pragma once

#include "ssh/crypto_kex.h"
#include "ssh/openssl_owners.h"

class cryptoRSA : public cryptoKEX {
  public:
    cryptoRSA();
    // Takes ownership of a key, with its private part when it is to sign.
    explicit cryptoRSA(RSA* key);

    int Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data, DWORD dataLength,
               int compat) override;
    CByteBuffer* GetPublicKeyBlob() override;
    int SetPublicKeyBlob(CByteBuffer& blob) override;
    int Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
             DWORD dataLength, int compat) override;
    bool Equals(const cryptoKEX& other) const override;

    RsaPtr key;
};
