// Where the processor has carry-less multiplication the bulk of the bytes is folded 64 bytes
// per step (four 128-bit lanes, then one, then a Barrett reduction to 32 bits), or 256 bytes
// per step where it multiplies 512-bit registers; short inputs and the tail under 16 bytes go
// to zlib, and so does everything on processors without it.
#include "component/Crc32.h"

// GCC 12 reports its own placeholder for undefined lanes (a self-initialised local in
// avx512fintrin.h) as used uninitialised once the intrinsics are inlined here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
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

// Folding constants for the reflected polynomial: x^(D+32) and x^(D-32) mod P for the fold
// distances D of 2048, 512 and 128 bits, x^64 mod P for the last 64, then P and its Barrett
// quotient, each bit-reflected and shifted left by one.
alignas(16) constexpr uint64_t kFold2048[2] = {0x011542778a, 0x01322d1430};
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

// Four lanes that stand for the 64 bytes before p, carried over the rest (length a multiple of
// 16) and reduced to the 32-bit register.
ZEV_CLMUL uint32_t FinishLanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                               const unsigned char* p, size_t length) {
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
    __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2r);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x2r = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10), low32);
    x2r = _mm_clmulepi64_si128(x2r, k, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// The register (not complemented) over length bytes, length a multiple of 16 and at least 64.
ZEV_CLMUL uint32_t FoldCrc32(uint32_t reg, const unsigned char* p, size_t length) {
    const __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    return FinishLanes(x1, Load(p + 16), Load(p + 32), Load(p + 48), p + 64, length - 64);
}

#define ZEV_WIDE_CLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

ZEV_WIDE_CLMUL inline __m512i WideLoad(const unsigned char* at) {
    return _mm512_loadu_si512(at);
}

ZEV_WIDE_CLMUL inline __m512i WideFold(__m512i lanes, __m512i k, __m512i next) {
    const __m512i low = _mm512_clmulepi64_epi128(lanes, k, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(lanes, k, 0x11);
    return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// The same with sixteen lanes in four 512-bit registers, 256 bytes per step; length at least
// 256. The lanes are then folded into four and the narrow code finishes.
ZEV_WIDE_CLMUL uint32_t WideFoldCrc32(uint32_t reg, const unsigned char* p, size_t length) {
    __m512i z0 = _mm512_xor_si512(WideLoad(p),
                                  _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
    __m512i z1 = WideLoad(p + 64), z2 = WideLoad(p + 128), z3 = WideLoad(p + 192);
    p += 256;
    length -= 256;
    __m512i k = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kFold2048)));
    while (length >= 256) {
        z0 = WideFold(z0, k, WideLoad(p));
        z1 = WideFold(z1, k, WideLoad(p + 64));
        z2 = WideFold(z2, k, WideLoad(p + 128));
        z3 = WideFold(z3, k, WideLoad(p + 192));
        p += 256;
        length -= 256;
    }
    k = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(kFold512)));
    z0 = WideFold(z0, k, z1);
    z0 = WideFold(z0, k, z2);
    z0 = WideFold(z0, k, z3);
    return FinishLanes(_mm512_extracti32x4_epi32(z0, 0), _mm512_extracti32x4_epi32(z0, 1),
                       _mm512_extracti32x4_epi32(z0, 2), _mm512_extracti32x4_epi32(z0, 3), p,
                       length);
}

#undef ZEV_WIDE_CLMUL
#undef ZEV_CLMUL

bool HasCarrylessMultiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

bool HasWideCarrylessMultiply() {
    static const bool has = HasCarrylessMultiply() && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("vpclmulqdq");
    return has;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const unsigned char* data, size_t length) {
    if (length >= 64 && HasCarrylessMultiply()) {
        const size_t bulk = length & ~size_t(15);
        crc = bulk >= 256 && HasWideCarrylessMultiply() ? ~WideFoldCrc32(~crc, data, bulk)
                                                        : ~FoldCrc32(~crc, data, bulk);
        data += bulk;
        length -= bulk;
    }
    return ZlibCrc32(crc, data, length);
}
