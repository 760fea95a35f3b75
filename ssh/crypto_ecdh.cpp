/*
 * Implements ECDSA host keys and holds the key pairs and peer points of ECDH, with one shared
 * class that the three curve classes only configure. A key comes in either as an EC_KEY handed
 * over or as a public blob, whose point must pass validation before it is stored. The key, the
 * peer point and the borrowed group pointer are replaced together, because the group lives inside
 * the key. Signing and verifying use the digest chosen with the curve.
 */
#include "ssh/crypto_ecdh.h"

#include <cstring>

cryptECDH::cryptECDH() {
    name = "none";
}

// Stores the pointers as they are, so both strings must outlive the object; the callers here pass
// literals.
void cryptECDH::SetCurve(const char* algorithm, const char* identifier, int nid, const EVP_MD* md) {
    name = algorithm;
    curveName = identifier;
    curveNid = nid;
    digest = md;
}

cryptECDH256::cryptECDH256() {
    SetCurve("ecdsa-sha2-nistp256", "nistp256", NID_X9_62_prime256v1,
             OpenSslFunctionTable.EVP_sha256());
}
cryptECDH384::cryptECDH384() {
    SetCurve("ecdsa-sha2-nistp384", "nistp384", NID_secp384r1, OpenSslFunctionTable.EVP_sha384());
}
// The digest grows with the curve: SHA-256 for 256 bits, SHA-384 for 384, and SHA-512 for 521.
cryptECDH521::cryptECDH521() {
    SetCurve("ecdsa-sha2-nistp521", "nistp521", NID_secp521r1, OpenSslFunctionTable.EVP_sha512());
}

bool cryptECDH::Adopt(EC_KEY* ecKey) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    // Ownership is taken before the checks, so a refused key is freed here and the caller must not
    // use or free it afterwards.
    EcKeyPtr owned(ecKey);
    const EC_GROUP* g = owned ? t.EC_KEY_get0_group(owned.get()) : nullptr;
    if (!g || t.EC_GROUP_get_curve_name(g) != curveNid) return false;
    // A peer point from an earlier blob would otherwise take precedence over the new key in
    // GetPublicKeyBlob.
    peerPoint.reset();
    key = std::move(owned);
    // Moving the owner does not move the EC_KEY itself, so g stays valid for as long as key holds
    // it.
    group = g;
    return true;
}

int cryptECDH::SetPublicKeyBlob(CByteBuffer& blob) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    // Everything is dropped before parsing, so a refused blob leaves the object without a key. The
    // group pointer has to go too, since it pointed into the freed key.
    key.reset();
    peerPoint.reset();
    group = nullptr;
    if (!ReadName(blob, name)) return 0;
    EcKeyPtr fresh(t.EC_KEY_new_by_curve_name(curveNid));
    if (!fresh) return 0;
    const EC_GROUP* g = t.EC_KEY_get0_group(fresh.get());
    EcPointPtr point(g ? t.EC_POINT_new(g) : nullptr);
    if (!point) return 0;
    // The curve identifier is not compared: the algorithm name already fixes the curve.
    CByteBuffer::Block identifier = blob.GetString();
    if (!identifier || blob.GetECPoint(g, point.get()) != 0) return 0;
    // EC_KEY_set_public_key copies the point, which is why point can still be moved into peerPoint
    // below.
    if (ECValidatePublic(g, point.get()) != 0 ||
        t.EC_KEY_set_public_key(fresh.get(), point.get()) != 1)
        return 0;
    key = std::move(fresh);
    peerPoint = std::move(point);
    group = g;
    return 1;
}

CByteBuffer* cryptECDH::GetPublicKeyBlob() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    blob_.Clear();
    const EC_GROUP* g = group;
    const EC_POINT* point = peerPoint.get();
    // The point read from a peer's blob comes first; without one, the public half of the adopted
    // key is written.
    if (!point || !g) {
        if (!key) return nullptr;
        g = t.EC_KEY_get0_group(key.get());
        point = t.EC_KEY_get0_public_key(key.get());
    }
    if (!g || !point) return nullptr;
    if (!blob_.PutCString(name) || !blob_.PutCString(curveName) || blob_.PutECPoint(g, point) != 0)
        return nullptr;
    return &blob_;
}

int cryptECDH::Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data,
                      DWORD dataLength, int) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    CByteBuffer in;
    if (!key || !in.Append(signature, signatureLength) || !ReadName(in, name)) return -1;
    DWORD length = 0;
    CByteBuffer::Block inner = in.GetString(&length);
    if (!inner || in.GetLength() != 0) return -1;
    // The signature is nested: the inner string is itself a buffer holding r and then s, each with
    // its own length.
    CByteBuffer rs;
    BignumPtr r(t.BN_new()), s(t.BN_new());
    EcdsaSigPtr sig(t.ECDSA_SIG_new());
    if (!r || !s || !sig || !rs.Append(inner.get(), length) || rs.GetBignum2(r.get()) < 0 ||
        rs.GetBignum2(s.get()) < 0)
        return -1;
    if (t.ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return -1;
    // sig now owns both numbers and frees them.
    r.release(), s.release();
    ScratchDigest d;
    d.length = DigestOf(digest, data, dataLength, d.bytes);
    if (d.length == 0) return -1;
    int result = t.ECDSA_do_verify(d.bytes, static_cast<int>(d.length), sig.get(), key.get());
    t.ERR_clear_error();
    return result;
}

int cryptECDH::Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
                    DWORD dataLength, int) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!key) return -1;
    ScratchDigest d;
    d.length = DigestOf(digest, data, dataLength, d.bytes);
    if (d.length == 0) return -1;
    EcdsaSigPtr sig(t.ECDSA_do_sign(d.bytes, static_cast<int>(d.length), key.get()));
    if (!sig) return -1;
    const BIGNUM *r = nullptr, *s = nullptr;
    t.ECDSA_SIG_get0(sig.get(), &r, &s);
    // r and s go into their own buffer first because the outer string needs their total length,
    // which varies with the values.
    CByteBuffer inner, blob;
    if (!inner.PutBignum2(r) || !inner.PutBignum2(s) || !blob.PutCString(name) ||
        !blob.PutString(inner.GetData(), inner.GetLength()))
        return -1;
    return TakeBlock(blob, signature, signatureLength);
}

// Same curve and same public point.
bool cryptECDH::Equals(const cryptoKEX& other) const {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    auto* ec = dynamic_cast<const cryptECDH*>(&other);
    if (!ec || std::strcmp(name, ec->name) != 0 || !key || !ec->key) return false;
    const EC_GROUP* g = t.EC_KEY_get0_group(key.get());
    const EC_POINT* a = t.EC_KEY_get0_public_key(key.get());
    const EC_POINT* b = t.EC_KEY_get0_public_key(ec->key.get());
    BnCtxPtr ctx(t.BN_CTX_new());
    // Both compare functions return 0 for equal and nonzero for different or failed, so an error
    // counts as unequal. The groups are compared first because comparing points is meaningful only
    // within one curve.
    return g && a && b && ctx &&
           t.EC_GROUP_cmp(g, t.EC_KEY_get0_group(ec->key.get()), ctx.get()) == 0 &&
           t.EC_POINT_cmp(g, a, b, ctx.get()) == 0;
}

// Rejects public points that would make a key exchange or signature check meaningless. A failed
// allocation or OpenSSL call also gives -1, so 0 means that every test ran and passed.
int ECValidatePublic(const EC_GROUP* group, const EC_POINT* point) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!group || !point) return -1;
    BnCtxPtr ctx(t.BN_CTX_new());
    if (!ctx) return -1;
    if (t.EC_GROUP_get_field_type(group) != NID_X9_62_prime_field) return -1;
    // The point at infinity has no affine coordinates, so it must be ruled out before they are
    // read.
    if (t.EC_POINT_is_at_infinity(group, point) == 1) return -1;
    const BIGNUM* order = t.EC_GROUP_get0_order(group);
    BignumPtr x(t.BN_new()), y(t.BN_new()), limit(t.BN_new());
    EcPointPtr product(t.EC_POINT_new(group));
    if (!order || !x || !y || !limit || !product ||
        t.EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx.get()) != 1)
        return -1;
    // Both coordinates must be longer than half the order's bits. For a 256-bit order half is 128,
    // so 128 bits is refused and 129 passes; for 521 bits half rounds down to 260.
    const int half = t.BN_num_bits(order) / 2;
    if (t.BN_num_bits(x.get()) <= half || t.BN_num_bits(y.get()) <= half) return -1;
    // The order times the point must be infinity, which shows that the point lies in the subgroup
    // of that order.
    if (t.EC_POINT_mul(group, product.get(), nullptr, point, order, ctx.get()) != 1 ||
        t.EC_POINT_is_at_infinity(group, product.get()) != 1)
        return -1;
    // Coordinates must be below order - 1: with an order of 13 the limit is 12 and the largest
    // accepted value is 11.
    if (t.BN_sub(limit.get(), order, t.BN_value_one()) != 1 ||
        t.BN_cmp(x.get(), limit.get()) >= 0 || t.BN_cmp(y.get(), limit.get()) >= 0)
        return -1;
    return 0;
}
