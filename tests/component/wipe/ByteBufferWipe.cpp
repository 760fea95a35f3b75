// Watches the blocks a CByteBuffer hands back to the heap: this program replaces the C
// library's free() so that it can look at a block just before it is really freed.
// Sanitizer builds own free() themselves, so there the check is skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "component/ByteBuffer.h"

namespace {

struct Watch {
    const void* block = nullptr;
    std::size_t size = 0;
    bool seen = false;
    bool allZero = false;
};
Watch g_watch;

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void __libc_free(void*);
extern "C" void free(void* p) noexcept {
    if (p != nullptr && p == g_watch.block) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        bool zero = true;
        for (std::size_t i = 0; i < g_watch.size; ++i) zero = zero && bytes[i] == 0;
        g_watch.seen = true;
        g_watch.allZero = zero;
        g_watch.block = nullptr;
    }
    __libc_free(p);
}
constexpr bool kCanWatch = true;
#else
constexpr bool kCanWatch = false;
#endif

TEST(ByteBufferWipe, WholeBlockIsZeroBeforeFree) {
    if (!kCanWatch) GTEST_SKIP() << "the sanitizer runtime owns free()";
    std::vector<BYTE> secret(1000, 0x5A);
    {
        CByteBuffer b(4096);
        ASSERT_TRUE(b.Append(secret.data(), DWORD(secret.size())));
        ASSERT_TRUE(b.Consume(10));
        g_watch = {b.GetData() - 10, 4096};
    }
    EXPECT_TRUE(g_watch.seen);
    EXPECT_TRUE(g_watch.allZero);
}

TEST(ByteBufferWipe, OldBlockIsZeroWhenGrowing) {
    if (!kCanWatch) GTEST_SKIP() << "the sanitizer runtime owns free()";
    std::vector<BYTE> secret(60, 0x5A);
    CByteBuffer b(64);
    ASSERT_TRUE(b.Append(secret.data(), DWORD(secret.size())));
    g_watch = {b.GetData(), 64};
    ASSERT_TRUE(b.Append(secret.data(), DWORD(secret.size())));
    EXPECT_TRUE(g_watch.seen);
    EXPECT_TRUE(g_watch.allZero);
    EXPECT_EQ(b.GetLength(), 120u);
}
