/*
 * Checks CByteBuffer from three sides: the SSH wire forms it reads and writes, the way its storage
 * grows, compacts and moves, and the taking of text lines. Most tests run a table of cases,
 * loading bytes into a fresh buffer, making one call and comparing the result with what is left
 * unread. The helpers turn hex text into bytes and back, so that expectations can be written as
 * they stand on the wire. Several exact capacities are asserted, so a change to the growth rule
 * shows up here even when the content stays right.
 */
#include "component/ByteBuffer.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Spaces are dropped first, so bytes can be grouped freely: "00000003 616263" gives seven bytes.
// An odd last digit is ignored.
std::vector<BYTE> Hex(const std::string& text) {
    std::vector<BYTE> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(BYTE(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const BYTE* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // High half first, so 0x7f becomes "7f", in lower case as the expected values are written.
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Shows the unread bytes only, and does not consume them.
std::string Content(const CByteBuffer& b) {
    return ToHex(b.GetData(), b.GetLength());
}

void Load(CByteBuffer& b, const std::vector<BYTE>& bytes) {
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(b.Append(bytes.data(), DWORD(bytes.size())));
}

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn BnFromHex(const std::string& hex) {
    BIGNUM* bn = nullptr;
    // Given a null pointer, BN_hex2bn allocates the number, which the returned Bn then owns. A
    // leading '-' makes it negative.
    BN_hex2bn(&bn, hex.c_str());
    return Bn(bn);
}

// An SSH string whose length word says `n` and whose body is `body` bytes long.
std::vector<BYTE> StringBytes(DWORD n, std::size_t body, BYTE fill = 0x41) {
    std::vector<BYTE> out = {BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
    out.insert(out.end(), body, fill);
    return out;
}

}  // namespace

// Reading the wire forms, whole, truncated and oversize. `left` is what stays unread.
TEST(ByteBufferWire, ReadsBoundedByWhatIsThere) {
    enum class Op { Int, Peek, Char, String };
    struct Case {
        const char* name;
        Op op;
        std::vector<BYTE> input;
        bool ok;
        std::string value;  // hex of the string, or of the integer
        std::size_t left;
    };
    // The last column tells two failures apart. A body that is merely short leaves all 6 bytes
    // unread, length word included, while a length of 2^32-1 is refused with its word consumed,
    // leaving 1.
    const std::vector<Case> cases = {
        {"u32", Op::Int, Hex("12345678 9a"), true, "12345678", 1},
        {"u32 short", Op::Int, Hex("123456"), false, "00000000", 3},
        {"u32 empty", Op::Int, {}, false, "00000000", 0},
        {"peek", Op::Peek, Hex("deadbeef"), true, "deadbeef", 4},
        {"peek short", Op::Peek, Hex("dead"), false, "00000000", 2},
        {"char", Op::Char, Hex("7f"), true, "7f", 0},
        {"char empty", Op::Char, {}, false, "00", 0},
        {"string", Op::String, Hex("00000003 616263 ff"), true, "616263", 1},
        {"empty string", Op::String, Hex("00000000"), true, "", 0},
        {"string short body", Op::String, Hex("00000005 6162"), false, "", 6},
        {"string short length", Op::String, Hex("000000"), false, "", 3},
        {"string length 2^32-1", Op::String, Hex("ffffffff 00"), false, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CByteBuffer b;
        if (!c.input.empty()) Load(b, c.input);
        switch (c.op) {
            case Op::Int: {
                DWORD v = 0xFFFFFFFF;
                EXPECT_EQ(b.TryGetInt(v), c.ok);
                // A failed read is compared as zero, which is also what GetInt must return for the
                // same bytes further down.
                if (!c.ok) v = 0;
                char text[9];
                std::snprintf(text, sizeof text, "%08x", v);
                EXPECT_EQ(text, c.value);
                // The first read has consumed its bytes, so GetInt gets a fresh buffer with the
                // same input.
                CByteBuffer again;
                if (!c.input.empty()) Load(again, c.input);
                EXPECT_EQ(again.GetInt(), v);
                break;
            }
            case Op::Peek: {
                char text[9];
                std::snprintf(text, sizeof text, "%08x", b.PeekInt());
                EXPECT_EQ(text, c.value);
                break;
            }
            case Op::Char: {
                BYTE v = b.GetChar();
                EXPECT_EQ(ToHex(&v, 1), c.value);
                break;
            }
            case Op::String: {
                // An arbitrary mark: a failed GetString must leave the length argument as it was.
                DWORD n = 12345;
                CByteBuffer::Block s = b.GetString(&n);
                EXPECT_EQ(bool(s), c.ok);
                if (s) {
                    EXPECT_EQ(ToHex(s.get(), n), c.value);
                    // The block carries a zero after its content that the length does not count.
                    EXPECT_EQ(s[n], 0);
                } else {
                    EXPECT_EQ(n, 12345u);
                }
                break;
            }
        }
        EXPECT_EQ(b.GetLength(), c.left);
    }
}

// Tries the limit itself, one byte more, and a huge length. The body of the 262145 case is
// complete, so its refusal can only come from the limit and not from missing bytes.
TEST(ByteBufferWire, StringLimitIs262144) {
    struct Case {
        DWORD length;
        bool ok;
        std::size_t left;  // an oversize length word stays consumed
    };
    for (const Case c :
         {Case{262144, true, 0}, Case{262145, false, 262145}, Case{0x7FFFFFFF, false, 262145}}) {
        SCOPED_TRACE(c.length);
        CByteBuffer b;
        // Caps the body, so the 0x7FFFFFFF case does not build two gigabytes. After the length
        // word is consumed, the 262145 body bytes remain.
        Load(b, StringBytes(c.length, 262145 < c.length ? 262145 : c.length));
        DWORD n = 0;
        EXPECT_EQ(bool(b.GetString(&n)), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.length);
        }
        EXPECT_EQ(b.GetLength(), c.left);
    }
}

// RFC 4251 section 5 examples, plus the edges of the leading zero byte.
TEST(ByteBufferWire, MpintWriteAndRead) {
    struct Case {
        const char* value;  // hex, with a leading '-' for negatives
        const char* wire;
    };
    // Negative values are in two's complement: -1234 is 0x10000 - 0x1234 = edcc. For -deadbeef the
    // result 21524111 has its top bit clear and would read as positive, so ff goes before it. In
    // the same way 80 needs a leading 00 to stay positive.
    const Case cases[] = {
        {"0", "00000000"},          {"9a378f9b2e332a7", "00000008 09a378f9b2e332a7"},
        {"80", "00000002 0080"},    {"7f", "00000001 7f"},
        {"-1234", "00000002 edcc"}, {"-deadbeef", "00000005 ff21524111"},
        {"-1", "00000001 ff"},      {"-80", "00000002 ff80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bn bn = BnFromHex(c.value);
        ASSERT_TRUE(bn);
        CByteBuffer b;
        ASSERT_TRUE(b.PutBignum2(bn.get()));
        const std::vector<BYTE> expected = Hex(c.wire);
        EXPECT_EQ(Content(b), ToHex(expected.data(), expected.size()));
        if (c.value[0] == '-') continue;  // the reader takes an unsigned magnitude
        Bn back(BN_new());
        // The result counts content bytes, a leading zero included: 2 for the value 80.
        EXPECT_EQ(b.GetBignum2(back.get()), int(expected.size() - 4));
        EXPECT_EQ(BN_cmp(back.get(), bn.get()), 0);
        EXPECT_EQ(b.GetLength(), 0u);
    }
}

// The inputs claim 4 bytes but hold 2, cut the length word itself, and exceed the string limit.
// Each must give -1 and leave the number at its earlier value of 77.
TEST(ByteBufferWire, MpintReadRefusesShortAndOversize) {
    const std::vector<std::vector<BYTE>> inputs = {Hex("00000004 0102"), Hex("0000"),
                                                   StringBytes(262145, 16)};
    for (const auto& input : inputs) {
        CByteBuffer b;
        Load(b, input);
        Bn bn(BN_new());
        BN_set_word(bn.get(), 77);
        EXPECT_EQ(b.GetBignum2(bn.get()), -1);
        EXPECT_EQ(BN_get_word(bn.get()), 77u);
    }
}

TEST(ByteBufferWire, EcPointForms) {
    struct GroupFree {
        void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
    };
    struct PointFree {
        void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    };
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        SCOPED_TRACE(nid);
        std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(nid));
        ASSERT_TRUE(group);
        const EC_POINT* generator = EC_GROUP_get0_generator(group.get());
        CByteBuffer b;
        ASSERT_EQ(b.PutECPoint(group.get(), generator), 0);
        // Peeking leaves the length word in place, so offset 4 below is the first byte of the
        // point; 04 marks the uncompressed form.
        const DWORD encoded = b.PeekInt();
        EXPECT_LE(encoded, CByteBuffer::kMaxEcPoint);
        EXPECT_EQ(b.GetData()[4], 0x04);
        std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
        ASSERT_EQ(b.GetECPoint(group.get(), point.get()), 0);
        EXPECT_EQ(EC_POINT_cmp(group.get(), point.get(), generator, nullptr), 0);
        EXPECT_EQ(b.GetLength(), 0u);
    }

    std::unique_ptr<EC_GROUP, GroupFree> p256(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(p256.get()));
    CByteBuffer good;
    ASSERT_EQ(good.PutECPoint(p256.get(), EC_GROUP_get0_generator(p256.get())), 0);
    // The generator's encoding without its length word, 65 bytes for P-256, from which the bad
    // points below are made.
    const std::vector<BYTE> valid(good.GetData() + 4, good.GetData() + good.GetLength());

    struct Case {
        const char* name;
        std::vector<BYTE> wire;
    };
    std::vector<BYTE> compressed = valid;
    // Only the leading byte changes; the body keeps its uncompressed length.
    compressed[0] = 0x02;
    std::vector<BYTE> compressed3 = valid;
    compressed3[0] = 0x03;
    std::vector<BYTE> offCurve = valid;
    // Flips the lowest bit of y, so the form is right but the point no longer satisfies the curve
    // equation.
    offCurve.back() ^= 1;
    // One byte more than the longest uncompressed point of the curves above: P-521 takes 1 + 2 *
    // 66 = 133.
    std::vector<BYTE> tooLong = StringBytes(134, 134, 0x04);
    auto wrap = [](const std::vector<BYTE>& body) {
        // With a body of 0, StringBytes yields just the length word, and the real bytes follow.
        std::vector<BYTE> out = StringBytes(DWORD(body.size()), 0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    const std::vector<Case> bad = {
        {"134 bytes", tooLong},
        {"starts 02", wrap(compressed)},
        {"starts 03", wrap(compressed3)},
        {"empty", wrap({})},
        {"off the curve", wrap(offCurve)},
        {"truncated", std::vector<BYTE>(tooLong.begin(), tooLong.begin() + 40)},
        {"oversize string", StringBytes(262145, 8)},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        CByteBuffer b;
        Load(b, c.wire);
        EXPECT_EQ(b.GetECPoint(p256.get(), point.get()), -1);
    }
}

TEST(ByteBufferWire, PutFormsAppendBigEndian) {
    CByteBuffer b;
    ASSERT_TRUE(b.PutInt(0x01020304));
    ASSERT_TRUE(b.PutChar(0xAB));
    ASSERT_TRUE(b.PutString("xy", 2));
    ASSERT_TRUE(b.PutCString("ssh-rsa"));
    // Numbers and length words go out high byte first. A single char has no length word, while
    // both string forms do.
    const std::vector<BYTE> expected = Hex("01020304 ab 00000002 7879 00000007 7373682d727361");
    EXPECT_EQ(Content(b), ToHex(expected.data(), expected.size()));
    // One past the counted content, where the buffer keeps its zero.
    EXPECT_EQ(b.GetData()[b.GetLength()], 0);
}

// Room making, compaction and the uncounted zero.
TEST(ByteBufferStorage, AppendKeepsZeroAndMakesRoom) {
    CByteBuffer b;
    ASSERT_TRUE(b.Append("abc", 3));
    EXPECT_EQ(b.GetLength(), 3u);
    EXPECT_STREQ(b.GetText(), "abc");

    // Filling to capacity - 1 already needs more room: the bytes, the zero and one more.
    CByteBuffer small(16);
    ASSERT_TRUE(small.Append("0123456789abcde", 15));
    EXPECT_GT(small.GetCapacity(), 16u);
    EXPECT_STREQ(small.GetText(), "0123456789abcde");

    // 14 bytes, the zero and one more make exactly 16, so the block stays as it is.
    CByteBuffer fits(16);
    ASSERT_TRUE(fits.Append("0123456789abcd", 14));
    EXPECT_EQ(fits.GetCapacity(), 16u);
}

// Passes 40000 bytes through a 64-byte block. The second append would already end at 80 if the
// space of consumed bytes were not used again.
TEST(ByteBufferStorage, DrainedQueueNeverGrows) {
    CByteBuffer b(64);
    std::vector<BYTE> chunk(40, 7);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(b.Append(chunk.data(), DWORD(chunk.size())));
        ASSERT_TRUE(b.Consume(DWORD(chunk.size())));
    }
    EXPECT_EQ(b.GetCapacity(), 64u);
}

TEST(ByteBufferStorage, CompactsWhenMoreThanHalfIsConsumed) {
    CByteBuffer b(64);
    std::vector<BYTE> data(50);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i);
    ASSERT_TRUE(b.Append(data.data(), 50));
    ASSERT_TRUE(b.Consume(40));  // 40 > 64 / 2: moved to the front, no growth
    // Without the move, the content would end at 50 + 20 = 70, past the block. After it, the 10
    // bytes left and the 20 new ones fill just 30.
    ASSERT_TRUE(b.Append(data.data(), 20));
    EXPECT_EQ(b.GetCapacity(), 64u);
    EXPECT_EQ(Content(b), ToHex(data.data() + 40, 10) + ToHex(data.data(), 20));

    CByteBuffer c(64);
    ASSERT_TRUE(c.Append(data.data(), 50));
    ASSERT_TRUE(c.Consume(20));  // 20 <= 32: grows by the request plus 32768
    ASSERT_TRUE(c.Append(data.data(), 20));
    // The 21 is the 20 new bytes plus the zero, which gives 32853 in all. The 30 unread bytes must
    // survive the growth in order.
    EXPECT_EQ(c.GetCapacity(), 64u + 21 + 32768);
    EXPECT_EQ(Content(c), ToHex(data.data() + 20, 30) + ToHex(data.data(), 20));
}

TEST(ByteBufferStorage, FillingGrowsGeometrically) {
    // A buffer that only fills (a listing, a long reply) is copied a bounded number of times
    // per byte: its block at least doubles whenever it grows.
    CByteBuffer b;
    const std::string piece(1460, 'p');
    int growths = 0;
    DWORD capacity = b.GetCapacity();
    while (b.GetLength() < (64u << 20)) {
        ASSERT_TRUE(b.Append(piece.data(), DWORD(piece.size())));
        // Only a change of capacity counts as growth; each must reach at least twice the block
        // before it.
        if (b.GetCapacity() != capacity) {
            EXPECT_GE(b.GetCapacity(), 2 * capacity);
            capacity = b.GetCapacity();
            ++growths;
        }
    }
    // The first growth adds 1461 + 32768, so the block then has at least 34229 bytes. Eleven
    // doublings take that to about 70 million, past the 64 MB filled here.
    EXPECT_LE(growths, 12);
}

TEST(ByteBufferStorage, GrowthWithALimitStopsAtIt) {
    // The same filling with a limit of 5 MB: doubling past 4 MB would give 8 MB.
    const DWORD limit = 5u << 20;
    CByteBuffer b;
    const std::string piece(1460, 'p');
    // Stops while one more piece would still fit under the limit only in part: 3591 pieces make
    // 5242860 bytes, 20 short of 5242880.
    while (b.GetLength() + piece.size() < limit) {
        ASSERT_TRUE(b.AppendWithin(piece.data(), DWORD(piece.size()), limit));
        ASSERT_LE(b.GetCapacity(), limit);
    }
    // Content past the limit still gets its room, just that much.
    ASSERT_TRUE(b.AppendWithin(piece.data(), DWORD(piece.size()), limit));
    // The 3592nd piece brings the content to 5244320 and the capacity to 5244322: the bytes, the
    // zero and one more, with no doubling.
    EXPECT_EQ(b.GetCapacity(), b.GetLength() + 2);
    EXPECT_EQ(b.GetText()[b.GetLength()], '\0');
}

TEST(ByteBufferStorage, RefusesSizesThatWouldOverflow) {
    CByteBuffer b;
    ASSERT_TRUE(b.Append("abc", 3));
    // With 3 bytes held, adding 0xFFFFFFFF in 32 bits would wrap to 2 and look like a tiny
    // request. The next size, 0xFFFFFFFD, would wrap to 0.
    EXPECT_EQ(b.AppendSpace(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(b.AppendSpace(0xFFFFFFFFu - 2), nullptr);
    // A non-null mark, so the check below proves that a refused call sets the pointer to null.
    BYTE* out = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(b.AppendSpace(&out, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(out, nullptr);
    // The claimed size is far beyond the one byte given, so the refusal has to come before any
    // copying.
    EXPECT_FALSE(b.Append("x", 0xFFFFFFFFu));
    // The 4-byte length word must not be left behind when the body is refused; the checks below
    // find "abc" unchanged.
    EXPECT_FALSE(b.PutString("x", 0xFFFFFFFEu));
    EXPECT_STREQ(b.GetText(), "abc");
    EXPECT_EQ(b.GetLength(), 3u);
}

TEST(ByteBufferStorage, ConsumingNeedsEnoughBytes) {
    CByteBuffer b;
    ASSERT_TRUE(b.Append("abcdef", 6));
    char out[8] = {};
    // Asking for 7 of 6 bytes fails as a whole: nothing is handed out in part and nothing is
    // consumed.
    EXPECT_FALSE(b.GetBytes(out, 7));
    EXPECT_FALSE(b.Consume(7));
    EXPECT_FALSE(b.ConsumeEnd(7));
    EXPECT_EQ(b.GetLength(), 6u);
    EXPECT_TRUE(b.GetBytes(out, 2));
    // The array starts zeroed, and these zeros end the text; GetBytes was asked for just 2 bytes.
    EXPECT_STREQ(out, "ab");
    EXPECT_TRUE(b.ConsumeEnd(1));
    EXPECT_STREQ(b.GetText(), "cde");  // still a text
    EXPECT_TRUE(b.Consume(1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()), "de");
    b.Clear();
    EXPECT_EQ(b.GetLength(), 0u);
}

TEST(ByteBufferLines, TakesCompleteLinesInPlace) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
        std::string left;
    };
    // A carriage return is dropped only right before the line feed. One inside a line stays in it,
    // and one at the end without a line feed stays unread.
    const std::vector<Case> cases = {
        {"AB\r\nCD", {"AB"}, "CD"},
        {"\r\n\nx", {"", ""}, "x"},
        {"one\ntwo\r\nthree", {"one", "two"}, "three"},
        {"no line feed\r", {}, "no line feed\r"},
        {"cr\rinside\n", {"cr\rinside"}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        CByteBuffer b;
        ASSERT_TRUE(b.Append(c.input.data(), DWORD(c.input.size())));
        for (const auto& expected : c.lines) {
            EXPECT_TRUE(b.HasLine());
            DWORD n = 999;
            char* line = b.GetLine(&n);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(n, expected.size());
            // Built without a length, so this also proves that the line ends in a zero where its
            // terminator stood.
            EXPECT_EQ(std::string(line), expected);
        }
        EXPECT_FALSE(b.HasLine());
        // Without a line feed GetLine gives null and leaves the partial line for later bytes to
        // complete.
        EXPECT_EQ(b.GetLine(), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength()), c.left);
    }
}

TEST(ByteBufferStorage, MoveHandsTheBlockOver) {
    CByteBuffer a;
    ASSERT_TRUE(a.Append("secret", 6));
    CByteBuffer b(std::move(a));
    // The source gives up its block entirely, so even its capacity is 0.
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_STREQ(b.GetText(), "secret");
    // The target has a block of its own before the assignment, unlike in the move construction
    // above.
    CByteBuffer c(8);
    c = std::move(b);
    EXPECT_STREQ(c.GetText(), "secret");
    // A buffer left without storage still works.
    ASSERT_TRUE(a.Append("x", 1));
    EXPECT_STREQ(a.GetText(), "x");
}
