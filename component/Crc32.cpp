// Where the processor has carry-less multiplication the bulk of the bytes is folded 64 bytes
// per step (four 128-bit lanes, then one, then a Barrett reduction to 32 bits), which is several
// times faster than zlib's table walk; short inputs and the tail under 16 bytes go to zlib.
#include "component/Crc32.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

uint32_t ZlibCrc32(uint32_t crc, const unsigned char* data, size_t length) {
    while (length > 0) {
        const uInt step = static_cast<uInt>(std::min<size_t>(length, UINT_MAX));
        crc = static_cast<uint32_t>(crc32(crc, data, step));
        data += step;
        length -= step;
    }
    return crc;
}

// Folding constants for the reflected polynomial: x^(k) mod P for the fold distances of 512,
// 128 and 64 bits, then P and its Barrett quotient, each bit-reflected and shifted left by one.
alignas(16) constexpr uint64_t kFold512[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr uint64_t kFold128[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

#define ZEV_CLMUL __attribute__((target("pclmul,sse4.1")))

ZEV_CLMUL inline __m128i Load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One 128-bit lane carried 512 or 128 bits further and added to the lane there.
ZEV_CLMUL inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The register (not complemented) over length bytes, length a multiple of 16 and at least 64.
ZEV_CLMUL uint32_t FoldCrc32(uint32_t reg, const unsigned char* p, size_t length) {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    length -= 64;
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold512));
    while (length >= 64) {
        x1 = Fold(x1, k, Load(p));
        x2 = Fold(x2, k, Load(p + 16));
        x3 = Fold(x3, k, Load(p + 32));
        x4 = Fold(x4, k, Load(p + 48));
        p += 64;
        length -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold128));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    while (length >= 16) {
        x1 = Fold(x1, k, Load(p));
        p += 16;
        length -= 16;
    }
    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

#undef ZEV_CLMUL

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const unsigned char* data, size_t length) {
    if (length >= 64 && HasCarrylessMultiply()) {
        const size_t bulk = length & ~size_t(15);
        crc = ~FoldCrc32(~crc, data, bulk);
        data += bulk;
        length -= bulk;
    }
    return ZlibCrc32(crc, data, length);
}
