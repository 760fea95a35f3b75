/*
 * Loads, writes and compares DSA keys in SSH wire form, and signs and verifies with them, calling
 * OpenSSL through the function table. A key arrives through the constructor or from a parsed
 * public blob, and the other operations work on that one DSA object. Signing and verifying both
 * hash the data with SHA-1 and pass r and s through a 40-byte buffer, r first. Verification also
 * takes an X.509 algorithm name, whose signature may be DER and is then converted to those 40
 * bytes.
 */
#include "ssh/crypto_dss.h"

#include <cstring>

namespace {

constexpr const char* kName = "ssh-dss";
constexpr const char* kX509Name = "x509v3-sign-dss";
constexpr DWORD kHalf = 20;  // r and s are 160-bit values

// r and s of a DER SEQUENCE of two INTEGERs, right-aligned in 20 bytes each.
bool DerToRaw(const BYTE* der, DWORD length, unsigned char raw[2 * kHalf]) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const unsigned char* p = der;
    DsaSigPtr sig(t.d2i_DSA_SIG(nullptr, &p, static_cast<long>(length)));
    // d2i moves p past what it parsed, so bytes left over behind the SEQUENCE refuse the
    // signature.
    if (!sig || p != der + length) return false;
    const BIGNUM *r = nullptr, *s = nullptr;
    t.DSA_SIG_get0(sig.get(), &r, &s);
    // BN_bn2binpad pads with zeros on the left and returns -1 when the value does not fit: a
    // 19-byte r gets one leading zero, a 21-byte r fails.
    return t.BN_bn2binpad(r, raw, kHalf) == static_cast<int>(kHalf) &&
           t.BN_bn2binpad(s, raw + kHalf, kHalf) == static_cast<int>(kHalf);
}

}  // namespace

// The DSA object exists but holds no numbers yet, so a non-null key does not mean a loaded one.
cryptoDSS::cryptoDSS() : cryptoDSS(OpenSslFunctionTable.DSA_new()) {}

cryptoDSS::cryptoDSS(DSA* dsa) : key(dsa) {
    name = kName;
}

int cryptoDSS::SetPublicKeyBlob(CByteBuffer& blob) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!ReadName(blob, kName)) return 0;
    BignumPtr p(t.BN_new()), q(t.BN_new()), g(t.BN_new()), y(t.BN_new());
    if (!p || !q || !g || !y) return 0;
    for (BIGNUM* bn : {p.get(), q.get(), g.get(), y.get()})
        if (blob.GetBignum2(bn) < 0) return 0;
    DsaPtr fresh(t.DSA_new());
    if (!fresh || t.DSA_set0_pqg(fresh.get(), p.get(), q.get(), g.get()) != 1) return 0;
    // The set0 calls take ownership only when they succeed. Releasing earlier would leak the
    // numbers on failure; not releasing would free them twice.
    p.release(), q.release(), g.release();
    if (t.DSA_set0_key(fresh.get(), y.get(), nullptr) != 1) return 0;
    y.release();
    // The old key is replaced only here, so a refused blob leaves it in place, though the blob's
    // read position has moved.
    key = std::move(fresh);
    return 1;
}

CByteBuffer* cryptoDSS::GetPublicKeyBlob() {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const BIGNUM *p = nullptr, *q = nullptr, *g = nullptr, *y = nullptr;
    if (key) {
        // For a DSA object without numbers these getters give null pointers, which the check below
        // turns into a null result.
        t.DSA_get0_pqg(key.get(), &p, &q, &g);
        t.DSA_get0_key(key.get(), &y, nullptr);
    }
    blob_.Clear();
    if (!p || !q || !g || !y) return nullptr;
    if (!blob_.PutCString(kName) || !blob_.PutBignum2(p) || !blob_.PutBignum2(q) ||
        !blob_.PutBignum2(g) || !blob_.PutBignum2(y))
        return nullptr;
    return &blob_;
}

int cryptoDSS::Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data,
                      DWORD dataLength, int) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    CByteBuffer in;
    if (!key || !in.Append(signature, signatureLength)) return -1;
    DWORD nameLength = 0;
    CByteBuffer::Block sigName = in.GetString(&nameLength);
    if (!sigName) return -1;
    const char* text = reinterpret_cast<const char*>(sigName.get());
    const bool x509 = std::strcmp(text, kX509Name) == 0;
    // The length test refuses a name with a zero byte inside, which strcmp alone would take for a
    // match.
    if (std::strlen(text) != nameLength || (!x509 && std::strcmp(text, kName) != 0)) return -1;
    DWORD length = 0;
    CByteBuffer::Block sig = in.GetString(&length);
    if (!sig || in.GetLength() != 0) return -1;

    unsigned char raw[2 * kHalf];
    // DER is tried only for the X.509 name, above 40 bytes and with a SEQUENCE tag in front.
    // Exactly 40 bytes are taken as raw r and s under either name; other lengths are malformed.
    if (length > 2 * kHalf && x509 && sig[0] == 0x30) {
        if (!DerToRaw(sig.get(), length, raw)) return -1;
    } else if (length == 2 * kHalf) {
        std::memcpy(raw, sig.get(), sizeof raw);
    } else {
        return -1;
    }

    DsaSigPtr dsaSig(t.DSA_SIG_new());
    BignumPtr r(t.BN_bin2bn(raw, kHalf, nullptr)), s(t.BN_bin2bn(raw + kHalf, kHalf, nullptr));
    if (!dsaSig || !r || !s || t.DSA_SIG_set0(dsaSig.get(), r.get(), s.get()) != 1) return 0;
    r.release(), s.release();
    ScratchDigest digest;
    digest.length = DigestOf(t.EVP_sha1(), data, dataLength, digest.bytes);
    if (digest.length == 0) return -1;
    int result =
        t.DSA_do_verify(digest.bytes, static_cast<int>(digest.length), dsaSig.get(), key.get());
    // A failed check can leave entries in OpenSSL's per-thread error queue, where a later call's
    // error handling could pick them up.
    t.ERR_clear_error();
    return result;
}

int cryptoDSS::Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
                    DWORD dataLength, int compat) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!key) return -1;
    ScratchDigest digest;
    digest.length = DigestOf(t.EVP_sha1(), data, dataLength, digest.bytes);
    if (digest.length == 0) return -1;
    DsaSigPtr sig(t.DSA_do_sign(digest.bytes, static_cast<int>(digest.length), key.get()));
    if (!sig) return -1;
    const BIGNUM *r = nullptr, *s = nullptr;
    t.DSA_SIG_get0(sig.get(), &r, &s);
    unsigned char raw[2 * kHalf] = {};
    // A key whose q is longer than 160 bits, say 256, can give values that do not fit the 20-byte
    // halves; signing then fails instead of cutting them.
    if (t.BN_num_bits(r) > 160 || t.BN_num_bits(s) > 160 ||
        t.BN_bn2binpad(r, raw, kHalf) != static_cast<int>(kHalf) ||
        t.BN_bn2binpad(s, raw + kHalf, kHalf) != static_cast<int>(kHalf))
        return -1;
    CByteBuffer blob;
    // The flag yields the bare 40 bytes. Otherwise both parts are length-prefixed strings: 4 + 7 +
    // 4 + 40 = 55 bytes.
    bool written = (compat & kCompatRawDssSignature)
                       ? blob.Append(raw, sizeof raw)
                       : blob.PutCString(kName) && blob.PutString(raw, sizeof raw);
    t.OPENSSL_cleanse(raw, sizeof raw);
    return written ? TakeBlock(blob, signature, signatureLength) : -1;
}

bool cryptoDSS::Equals(const cryptoKEX& other) const {
    auto* dss = dynamic_cast<const cryptoDSS*>(&other);
    if (!dss || std::strcmp(name, dss->name) != 0 || !key || !dss->key) return false;
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const BIGNUM* a[4] = {};
    const BIGNUM* b[4] = {};
    t.DSA_get0_pqg(key.get(), &a[0], &a[1], &a[2]);
    t.DSA_get0_key(key.get(), &a[3], nullptr);
    t.DSA_get0_pqg(dss->key.get(), &b[0], &b[1], &b[2]);
    t.DSA_get0_key(dss->key.get(), &b[3], nullptr);
    // A missing number counts as a difference, so two keys that were never loaded are not equal.
    for (int i = 0; i < 4; ++i)
        if (!a[i] || !b[i] || t.BN_cmp(a[i], b[i]) != 0) return false;
    return true;
}
