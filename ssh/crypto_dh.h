// Diffie-Hellman key exchange: the fixed groups 1 and 14 and group exchange.
#pragma once

#include "ssh/openssl_owners.h"

class cryptoDH {
  public:
    cryptoDH(const EVP_MD* hash, bool groupExchange);
    virtual ~cryptoDH() = default;
    cryptoDH(const cryptoDH&) = delete;
    cryptoDH& operator=(const cryptoDH&) = delete;

    // A new private value of exactly 2 * bits bits and its public value; nothing when there
    // is no group or p is shorter than 2 * bits.
    void GenerateKey(int bits);
    // Our public value, or null before GenerateKey made one.
    const BIGNUM* PublicValue() const;

    DhPtr dh;
    const EVP_MD* hash;
    bool groupExchange;
};

class cryptoDHGroup1 : public cryptoDH {
  public:
    cryptoDHGroup1();
    void InitGroup();
};
class cryptoDHGroup14 : public cryptoDH {
  public:
    cryptoDHGroup14();
    void InitGroup();
};
class cryptoDHGroupExchangeSHA1 : public cryptoDH {
  public:
    cryptoDHGroupExchangeSHA1();
};
class cryptoDHGroupExchangeSHA256 : public cryptoDH {
  public:
    cryptoDHGroupExchangeSHA256();
};

// A new group from hexadecimal texts; null when allocation or parsing fails.
DH* DHNewGroupHex(const char* g, const char* p);
// A new group taking ownership of g and p (freed on failure too); null when it cannot be made.
DH* DHNewGroup(BIGNUM* g, BIGNUM* p);
// The group size in bits that gives a key need of bits bits.
int DHEstimate(int bits);
// 1 when value is a usable public value of the group: 1 < value < p - 1 with at least two bits
// set; else 0.
int DHPubIsValid(const DH* dh, const BIGNUM* value);
