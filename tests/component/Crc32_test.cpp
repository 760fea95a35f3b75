// The CRC-32 against zlib's crc32() on the same bytes: every length around the folding steps,
// odd alignments, and the same bytes fed in uneven pieces.
#include "component/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

uint32_t Zlib(const unsigned char* data, size_t length) {
    return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(length)));
}

TEST(Crc32, AgreesWithZlib) {
    std::mt19937 gen(1);
    std::vector<unsigned char> bytes(70000);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(gen());
    EXPECT_EQ(Crc32Update(0, reinterpret_cast<const unsigned char*>("123456789"), 9), 0xCBF43926u);
    for (size_t length = 0; length <= 600; ++length)
        for (size_t offset : {0, 1, 7}) {
            SCOPED_TRACE(testing::Message() << length << " bytes at " << offset);
            ASSERT_EQ(Crc32Update(0, bytes.data() + offset, length),
                      Zlib(bytes.data() + offset, length));
        }
    ASSERT_EQ(Crc32Update(0, bytes.data(), bytes.size()), Zlib(bytes.data(), bytes.size()));
    // Zeros and ones in bulk, where a wrong constant shows at once.
    const std::vector<unsigned char> zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(Crc32Update(0, zeros.data(), zeros.size()), Zlib(zeros.data(), zeros.size()));
    EXPECT_EQ(Crc32Update(0, ones.data(), ones.size()), Zlib(ones.data(), ones.size()));

    uint32_t pieces = 0;
    size_t at = 0;
    for (size_t step = 1; at < bytes.size(); step = step * 3 + 1) {
        const size_t n = std::min(step % 5000, bytes.size() - at);
        pieces = Crc32Update(pieces, bytes.data() + at, n);
        at += n;
    }
    EXPECT_EQ(pieces, Zlib(bytes.data(), bytes.size()));
}

}  // namespace
