// The SSH multiple-precision integer and elliptic-curve point forms of CByteBuffer.
#include <string.h>

#include <memory>

#include "component/ByteBuffer.h"
#include "net/openssl_functions.h"

namespace {

struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { OpenSslFunctionTable.BN_CTX_free(ctx); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// A scratch block that may hold key material: wiped before it is freed.
struct WipedBlock {
    // malloc(0) may return null, which callers would take for a failure, so at least one byte is
    // requested.
    explicit WipedBlock(std::size_t n)
        : size(n), bytes(static_cast<BYTE*>(std::malloc(n ? n : 1))) {}
    ~WipedBlock() {
        if (bytes != nullptr) explicit_bzero(bytes, size);
        std::free(bytes);
    }
    // A copy would wipe and free the same block twice.
    WipedBlock(const WipedBlock&) = delete;
    WipedBlock& operator=(const WipedBlock&) = delete;
    std::size_t size;
    BYTE* bytes;
};

}  // namespace

int CByteBuffer::GetBignum2(BIGNUM* bn) {
    DWORD n = 0;
    Block block = GetString(&n);
    if (!block) return -1;
    // GetString caps n at kMaxSshString, so the cast to int cannot overflow. An empty string
    // yields the number 0 and a result of 0, not -1.
    const bool ok = OpenSslFunctionTable.BN_bin2bn(block.get(), int(n), bn) != nullptr;
    // The block's deleter only frees, so the number's bytes are wiped here.
    explicit_bzero(block.get(), n);
    return ok ? int(n) : -1;
}

bool CByteBuffer::PutBignum2(const BIGNUM* bn) {
    const int bits = OpenSslFunctionTable.BN_num_bits(bn);
    const int k = (bits + 7) / 8;
    if (k < 0 || DWORD(k) > kMaxSshString) return false;
    // The spare byte in front is room for a sign byte. The value 128 has k = 1 and bytes 00 80,
    // and goes out as a two-byte string; zero has k = 0 and goes out as an empty string.
    WipedBlock scratch(std::size_t(k) + 1);
    if (scratch.bytes == nullptr) return false;
    BYTE* p = scratch.bytes;
    p[0] = 0;
    if (OpenSslFunctionTable.BN_bn2bin(bn, p + 1) != k) return false;
    // A leading zero byte keeps a magnitude with its high bit set from reading as negative.
    const bool leadingZero = k > 0 && (p[1] & 0x80) != 0;
    // Turns the magnitude into two's complement, last byte first; the carry runs on only while a
    // byte wraps to 0. For -1, 00 01 becomes FF FF, and the single byte FF is sent.
    if (OpenSslFunctionTable.BN_is_negative(bn)) {
        bool carry = true;
        for (int i = k; i >= 0; --i) {
            p[i] = BYTE(~p[i]);
            if (carry) {
                p[i] = BYTE(p[i] + 1);
                carry = p[i] == 0;
            }
        }
    }
    return leadingZero ? PutString(p, DWORD(k) + 1) : PutString(p + 1, DWORD(k));
}

int CByteBuffer::GetECPoint(const EC_GROUP* group, EC_POINT* point) {
    DWORD n = 0;
    Block block = GetString(&n);
    if (!block) return -1;
    BnCtx ctx(OpenSslFunctionTable.BN_CTX_new());
    if (!ctx) return -1;
    // The test for n comes before block[0] is examined; a rejected point has still been consumed
    // from the buffer.
    if (n == 0 || n > kMaxEcPoint || block[0] != POINT_CONVERSION_UNCOMPRESSED) return -1;
    return OpenSslFunctionTable.EC_POINT_oct2point(group, point, block.get(), n, ctx.get()) == 1
               ? 0
               : -1;
}

int CByteBuffer::PutECPoint(const EC_GROUP* group, const EC_POINT* point) {
    BnCtx ctx(OpenSslFunctionTable.BN_CTX_new());
    if (!ctx) return -1;
    // With a null buffer the call only returns the size needed, 65 bytes for a P-256 point; the
    // second call must write exactly that many.
    const std::size_t n = OpenSslFunctionTable.EC_POINT_point2oct(
        group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
    if (n == 0 || n > kMaxEcPoint) return -1;
    WipedBlock block(n);
    if (block.bytes == nullptr) return -1;
    if (OpenSslFunctionTable.EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED,
                                                block.bytes, n, ctx.get()) != n)
        return -1;
    return PutString(block.bytes, DWORD(n)) ? 0 : -1;
}
