// Elliptic-curve keys over the NIST curves: ECDSA host keys ("ecdsa-sha2-nistpNNN") and the key
// pairs of ECDH key exchange.
#pragma once

#include "ssh/crypto_kex.h"
#include "ssh/openssl_owners.h"

class cryptECDH : public cryptoKEX {
  public:
    cryptECDH();

    int Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data, DWORD dataLength,
               int compat) override;
    CByteBuffer* GetPublicKeyBlob() override;
    int SetPublicKeyBlob(CByteBuffer& blob) override;
    int Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
             DWORD dataLength, int compat) override;
    bool Equals(const cryptoKEX& other) const override;

    // Takes ownership of a key of this object's curve (own key pair, or one to sign with).
    bool Adopt(EC_KEY* ecKey);

    int curveNid = 0;
    const EVP_MD* digest = nullptr;
    const char* curveName = "";
    EcKeyPtr key;
    EcPointPtr peerPoint;
    const EC_GROUP* group = nullptr;  // borrowed from key

  protected:
    void SetCurve(const char* algorithm, const char* identifier, int nid, const EVP_MD* md);
};

class cryptECDH256 : public cryptECDH {
  public:
    cryptECDH256();
};
class cryptECDH384 : public cryptECDH {
  public:
    cryptECDH384();
};
class cryptECDH521 : public cryptECDH {
  public:
    cryptECDH521();
};

// 0 when point is a usable public value of group, -1 otherwise.
int ECValidatePublic(const EC_GROUP* group, const EC_POINT* point);
