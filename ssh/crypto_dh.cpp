#include "ssh/crypto_dh.h"

namespace {

// The 1024-bit MODP group of RFC 2409 (Oakley group 2).
constexpr const char* kGroup1Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";

// The 2048-bit MODP group 14 of RFC 3526.
constexpr const char* kGroup14Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
    "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
    "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
    "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

}  // namespace

cryptoDH::cryptoDH(const EVP_MD* md, bool exchange) : hash(md), groupExchange(exchange) {}

const BIGNUM* cryptoDH::PublicValue() const {
    const BIGNUM* pub = nullptr;
    if (dh) OpenSslFunctionTable.DH_get0_key(dh.get(), &pub, nullptr);
    return pub;
}

void cryptoDH::GenerateKey(int bits) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const BIGNUM* p = dh ? t.DH_get0_p(dh.get()) : nullptr;
    if (!p || bits <= 0 || t.BN_num_bits(p) < 2 * bits) return;
    // A public value that fails the check (vanishingly rare) is drawn again a few times.
    for (int round = 0; round < 12; ++round) {
        BignumPtr priv(t.BN_new());
        if (!priv || t.BN_rand(priv.get(), 2 * bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
            return;
        if (t.DH_set0_key(dh.get(), nullptr, priv.get()) != 1) return;
        priv.release();
        if (t.DH_generate_key(dh.get()) != 1) return;
        if (round < 11 && DHPubIsValid(dh.get(), PublicValue())) return;
    }
}

cryptoDHGroup1::cryptoDHGroup1() : cryptoDH(OpenSslFunctionTable.EVP_sha1(), false) {
    InitGroup();
}
void cryptoDHGroup1::InitGroup() {
    dh.reset(DHNewGroupHex("2", kGroup1Prime));
}

cryptoDHGroup14::cryptoDHGroup14() : cryptoDH(OpenSslFunctionTable.EVP_sha1(), false) {
    InitGroup();
}
void cryptoDHGroup14::InitGroup() {
    dh.reset(DHNewGroupHex("2", kGroup14Prime));
}

cryptoDHGroupExchangeSHA1::cryptoDHGroupExchangeSHA1()
    : cryptoDH(OpenSslFunctionTable.EVP_sha1(), true) {}
cryptoDHGroupExchangeSHA256::cryptoDHGroupExchangeSHA256()
    : cryptoDH(OpenSslFunctionTable.EVP_sha256(), true) {}

DH* DHNewGroupHex(const char* g, const char* p) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    BIGNUM* gn = nullptr;
    BIGNUM* pn = nullptr;
    if (!g || !p || t.BN_hex2bn(&gn, g) == 0 || t.BN_hex2bn(&pn, p) == 0) {
        t.BN_clear_free(gn);
        t.BN_clear_free(pn);
        return nullptr;
    }
    return DHNewGroup(gn, pn);
}

DH* DHNewGroup(BIGNUM* g, BIGNUM* p) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    BignumPtr gp(g), pp(p);
    DhPtr dh(t.DH_new());
    if (!dh || !gp || !pp || t.DH_set0_pqg(dh.get(), pp.get(), nullptr, gp.get()) != 1)
        return nullptr;
    pp.release();
    gp.release();
    return dh.release();
}

int DHEstimate(int bits) {
    if (bits < 64) return 512;
    if (bits < 128) return 1024;
    if (bits < 192) return 2048;
    return 4096;
}

int DHPubIsValid(const DH* dh, const BIGNUM* value) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const BIGNUM* p = dh ? t.DH_get0_p(dh) : nullptr;
    if (!p || !value || t.BN_is_negative(value)) return 0;
    int setBits = 0;
    const int n = t.BN_num_bits(value);
    for (int i = 0; i < n && setBits < 2; ++i) setBits += t.BN_is_bit_set(value, i);
    if (setBits < 2) return 0;
    // p - 1 has order 2: the shared secret would be one of two values.
    BignumPtr limit(t.BN_new());
    if (!limit || t.BN_sub(limit.get(), p, t.BN_value_one()) != 1) return 0;
    return t.BN_cmp(value, limit.get()) < 0 ? 1 : 0;
}
