/*
 * Checks the key-exchange arithmetic: the group size estimate, the fixed Diffie-Hellman groups,
 * key generation, and validation of values that come from the other side. The tests compare the
 * project's helpers with results from OpenSSL, reached partly through OpenSslFunctionTable and
 * partly by direct calls. Owned numbers, groups and points are mostly held in smart pointers,
 * while pointers from the get0 functions are borrowed from their parent object and must not be
 * freed.
 */
#include "ssh/crypto_dh.h"

#include <gtest/gtest.h>

#include <vector>

#include "ssh/crypto_ecdh.h"
#include "ssh_test_support.h"

namespace {

// Parses hexadecimal, so "17" means 23. Starting from a null pointer makes BN_hex2bn allocate the
// number, which the returned pointer then owns.
BignumPtr Number(const char* hex) {
    BIGNUM* bn = nullptr;
    OpenSslFunctionTable.BN_hex2bn(&bn, hex);
    return BignumPtr(bn);
}

TEST(DiffieHellman, EstimateTable) {
    // The pairs sit on both sides of each step: 63 bits still gives 512, and 64 already gives
    // 1024. The same holds at 128 and 192.
    const std::pair<int, int> cases[] = {{0, 512},    {63, 512},   {64, 1024},  {127, 1024},
                                         {128, 2048}, {191, 2048}, {192, 4096}, {256, 4096}};
    for (auto [bits, expected] : cases) EXPECT_EQ(DHEstimate(bits), expected) << bits;
}

TEST(DiffieHellman, FixedGroupsAreTheRfcSafePrimes) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    struct Case {
        std::unique_ptr<cryptoDH> dh;
        int bits;
        const EVP_MD* hash;
    };
    Case cases[] = {{std::make_unique<cryptoDHGroup1>(), 1024, t.EVP_sha1()},
                    {std::make_unique<cryptoDHGroup14>(), 2048, t.EVP_sha1()}};
    BnCtxPtr ctx(t.BN_CTX_new());
    for (Case& c : cases) {
        ASSERT_TRUE(c.dh->dh);
        EXPECT_FALSE(c.dh->groupExchange);
        // Comparing pointers is enough, since OpenSSL returns the same static object from each
        // call for a given digest.
        EXPECT_EQ(c.dh->hash, c.hash);
        const BIGNUM *p = nullptr, *g = nullptr;
        t.DH_get0_pqg(c.dh->dh.get(), &p, nullptr, &g);
        EXPECT_EQ(t.BN_num_bits(p), c.bits);
        EXPECT_TRUE(BN_is_word(g, 2));
        EXPECT_EQ(BN_check_prime(p, ctx.get(), nullptr), 1);
        // (p - 1) / 2 is prime too.
        BignumPtr q(BN_dup(p));
        // p is odd, so dropping its lowest bit gives exactly (p - 1) / 2, just as 23 becomes 11.
        BN_rshift1(q.get(), q.get());
        EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
    }
    // With group exchange the server supplies the group later, so the object starts with a hash
    // and no parameters.
    cryptoDHGroupExchangeSHA256 gex;
    EXPECT_TRUE(gex.groupExchange);
    EXPECT_EQ(gex.dh, nullptr);
    EXPECT_EQ(gex.hash, t.EVP_sha256());
}

TEST(DiffieHellman, PublicValueCheck) {
    cryptoDHGroup14 group;
    const BIGNUM* p = OpenSslFunctionTable.DH_get0_p(group.dh.get());
    BignumPtr pMinus1(BN_dup(p)), pMinus2(BN_dup(p)), negative(Number("5"));
    BN_sub_word(pMinus1.get(), 1);
    BN_sub_word(pMinus2.get(), 2);
    // The number 5 has two bits set and lies in range, so the sign alone is what makes this value
    // invalid.
    BN_set_negative(negative.get(), 1);
    struct Case {
        const char* what;
        const BIGNUM* value;
        int valid;
    };
    BignumPtr zero(Number("0")), one(Number("1")), two(Number("2")), three(Number("3")),
        power(Number("10000000000000000"));
    // A valid value lies above 1 and below p - 1 and has more than one bit set. So 3 (binary 11)
    // is the smallest accepted and p - 2 the largest, while 2 and 2^64 fail on their single bit.
    const Case cases[] = {
        {"0", zero.get(), 0},          {"1", one.get(), 0},
        {"2 (one bit)", two.get(), 0}, {"a power of two", power.get(), 0},
        {"3", three.get(), 1},         {"p - 2", pMinus2.get(), 1},
        {"p - 1", pMinus1.get(), 0},   {"p", p, 0},
        {"-5", negative.get(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DHPubIsValid(group.dh.get(), c.value), c.valid) << c.what;
    EXPECT_EQ(DHPubIsValid(nullptr, three.get()), 0);
}

TEST(DiffieHellman, GeneratedKeysAgreeAndHaveTheAskedSize) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    cryptoDHGroup14 a, b;
    a.GenerateKey(128);
    b.GenerateKey(128);
    ASSERT_TRUE(a.PublicValue() && b.PublicValue());
    const BIGNUM* priv = nullptr;
    t.DH_get0_key(a.dh.get(), nullptr, &priv);
    // The private exponent has twice the requested 128 bits.
    EXPECT_EQ(t.BN_num_bits(priv), 256);
    EXPECT_EQ(DHPubIsValid(a.dh.get(), a.PublicValue()), 1);
    std::vector<unsigned char> ka(t.DH_size(a.dh.get())), kb(t.DH_size(b.dh.get()));
    // Each side combines its own private key with the other's public value. The result may be
    // shorter than the buffer, but both buffers start zeroed, so comparing them whole is still
    // valid.
    int na = t.DH_compute_key(ka.data(), b.PublicValue(), a.dh.get());
    int nb = t.DH_compute_key(kb.data(), a.PublicValue(), b.dh.get());
    ASSERT_GT(na, 0);
    EXPECT_EQ(na, nb);
    EXPECT_EQ(ka, kb);

    // More bits than half the prime: nothing is generated.
    cryptoDHGroup1 small;
    // Half of 1024 is 512, so 513 is one bit too many and the public value stays null.
    small.GenerateKey(513);
    EXPECT_EQ(small.PublicValue(), nullptr);
    cryptoDHGroupExchangeSHA1 noGroup;
    noGroup.GenerateKey(128);
    EXPECT_EQ(noGroup.PublicValue(), nullptr);
}

TEST(DiffieHellman, GroupsFromTheServer) {
    // release() passes ownership of both numbers to the new group. Hex 17 is 23, a small safe
    // prime, since (23 - 1) / 2 is 11.
    DhPtr dh(DHNewGroup(Number("2").release(), Number("17").release()));
    ASSERT_TRUE(dh);
    EXPECT_EQ(DHNewGroupHex("2", "not hex"), nullptr);
    EXPECT_EQ(DHNewGroupHex(nullptr, "17"), nullptr);
    EXPECT_EQ(DHNewGroup(nullptr, Number("17").release()), nullptr);
}

TEST(EllipticCurves, PublicPointValidation) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
        BnCtxPtr ctx(t.BN_CTX_new());
        // Zero means the point is accepted and -1 that it is refused. The generator is a known
        // good point on the curve.
        EXPECT_EQ(ECValidatePublic(group, EC_GROUP_get0_generator(group)), 0) << nid;
        EcPointPtr infinity(t.EC_POINT_new(group));
        EC_POINT_set_to_infinity(group, infinity.get());
        EXPECT_EQ(ECValidatePublic(group, infinity.get()), -1) << nid;
        // A point whose x is small: too few bits.
        EcPointPtr small(t.EC_POINT_new(group));
        bool found = false;
        // Not every x belongs to a point on the curve, so the search goes up from 1 until one
        // does. Any x below 200 fits in 8 bits, far fewer than the curve's order has.
        for (unsigned long x = 1; x < 200 && !found; ++x) {
            BignumPtr bx(t.BN_new());
            BN_set_word(bx.get(), x);
            found = EC_POINT_set_compressed_coordinates(group, small.get(), bx.get(), 0,
                                                        ctx.get()) == 1;
        }
        // Each x without a point leaves an entry in OpenSSL's error queue, which would otherwise
        // linger into later calls.
        ERR_clear_error();
        ASSERT_TRUE(found) << nid;
        EXPECT_EQ(ECValidatePublic(group, small.get()), -1) << nid;
        EC_GROUP_free(group);
    }
    EXPECT_EQ(ECValidatePublic(nullptr, nullptr), -1);
}

}  // namespace
