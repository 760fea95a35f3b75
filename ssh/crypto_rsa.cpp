/*
 * Handles RSA keys and their SHA-1 signatures in SSH wire form. A key comes from the constructor
 * or a public blob, and the other operations borrow its numbers from the one RSA object.
 * Signatures are brought to the full modulus size in both directions: Sign pads a short result,
 * and Verify pads a short input before OpenSSL sees it.
 */
#include "ssh/crypto_rsa.h"

#include <cstring>
#include <vector>

namespace {
constexpr const char* kName = "ssh-rsa";
}

cryptoRSA::cryptoRSA() : cryptoRSA(OpenSslFunctionTable.RSA_new()) {}

cryptoRSA::cryptoRSA(RSA* rsa) : key(rsa) {
    name = kName;
}

int cryptoRSA::SetPublicKeyBlob(CByteBuffer& blob) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!ReadName(blob, kName)) return 0;
    BignumPtr e(t.BN_new()), n(t.BN_new());
    // The blob carries e before n, while RSA_set0_key takes n first; swapping them here would load
    // a wrong key.
    if (!e || !n || blob.GetBignum2(e.get()) < 0 || blob.GetBignum2(n.get()) < 0) return 0;
    RsaPtr fresh(t.RSA_new());
    if (!fresh || t.RSA_set0_key(fresh.get(), n.get(), e.get(), nullptr) != 1) return 0;
    // Ownership passed to fresh with the successful call above; on failure the owners still free
    // both numbers.
    n.release();
    e.release();
    key = std::move(fresh);
    return 1;
}

CByteBuffer* cryptoRSA::GetPublicKeyBlob() {
    const BIGNUM *n = nullptr, *e = nullptr;
    // A new RSA object has no numbers, so n and e stay null and the result is null.
    if (key) OpenSslFunctionTable.RSA_get0_key(key.get(), &n, &e, nullptr);
    blob_.Clear();
    if (!n || !e) return nullptr;
    if (!blob_.PutCString(kName) || !blob_.PutBignum2(e) || !blob_.PutBignum2(n)) return nullptr;
    return &blob_;
}

int cryptoRSA::Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data,
                      DWORD dataLength, int) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    CByteBuffer in;
    if (!key || !in.Append(signature, signatureLength) || !ReadName(in, kName)) return -1;
    DWORD length = 0;
    CByteBuffer::Block sig = in.GetString(&length);
    if (!sig || in.GetLength() != 0) return -1;
    const DWORD modulus = static_cast<DWORD>(t.RSA_size(key.get()));
    // Also keeps modulus - length below from wrapping around. A signature that is too long counts
    // as not valid, not as malformed.
    if (modulus == 0 || length > modulus) return 0;
    // Peers that drop leading zero bytes of the signature are still understood.
    std::vector<unsigned char> padded(modulus, 0);
    // With a 2048-bit key the modulus is 256 bytes, so a 255-byte signature is copied to offset 1
    // behind one zero.
    std::memcpy(padded.data() + (modulus - length), sig.get(), length);
    ScratchDigest digest;
    digest.length = DigestOf(t.EVP_sha1(), data, dataLength, digest.bytes);
    if (digest.length == 0) return -1;
    int ok = t.RSA_verify(NID_sha1, digest.bytes, digest.length, padded.data(), modulus, key.get());
    t.ERR_clear_error();
    // Whatever RSA_verify returns other than 1 becomes 0; -1 is kept for malformed input or a
    // failed digest.
    return ok == 1 ? 1 : 0;
}

int cryptoRSA::Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
                    DWORD dataLength, int) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (!key) return -1;
    const int modulus = t.RSA_size(key.get());
    if (modulus <= 0) return -1;
    ScratchDigest digest;
    digest.length = DigestOf(t.EVP_sha1(), data, dataLength, digest.bytes);
    if (digest.length == 0) return -1;
    // RSA_sign may write up to RSA_size bytes, so the buffer has that size from the start.
    std::vector<unsigned char> out(static_cast<size_t>(modulus), 0);
    unsigned int produced = 0;
    int ok = t.RSA_sign(NID_sha1, digest.bytes, digest.length, out.data(), &produced, key.get());
    if (ok != 1 || produced > static_cast<unsigned int>(modulus)) return -1;
    // A shorter result is right-aligned behind zero bytes, at the modulus size.
    if (produced < static_cast<unsigned int>(modulus)) {
        // Source and target overlap, hence memmove, and the front is zeroed only after the move.
        // For 254 of 256 bytes, the data moves to offset 2 and bytes 0 and 1 become zero.
        std::memmove(out.data() + (modulus - produced), out.data(), produced);
        std::memset(out.data(), 0, modulus - produced);
    }
    CByteBuffer blob;
    bool written = blob.PutCString(kName) && blob.PutString(out.data(), modulus);
    // The blob has its own copy by now, so the working buffer can be wiped.
    t.OPENSSL_cleanse(out.data(), out.size());
    return written ? TakeBlock(blob, signature, signatureLength) : -1;
}

bool cryptoRSA::Equals(const cryptoKEX& other) const {
    auto* rsa = dynamic_cast<const cryptoRSA*>(&other);
    if (!rsa || std::strcmp(name, rsa->name) != 0 || !key || !rsa->key) return false;
    const OpenSslFunctions& t = OpenSslFunctionTable;
    const BIGNUM *n1 = nullptr, *e1 = nullptr, *n2 = nullptr, *e2 = nullptr;
    t.RSA_get0_key(key.get(), &n1, &e1, nullptr);
    t.RSA_get0_key(rsa->key.get(), &n2, &e2, nullptr);
    // Only the public numbers count, so a private key equals its public half; a key without
    // numbers equals nothing.
    return n1 && e1 && n2 && e2 && t.BN_cmp(n1, n2) == 0 && t.BN_cmp(e1, e2) == 0;
}
