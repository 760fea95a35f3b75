/*
 * Checks the two 256-byte translation tables and the functions that apply them. The table towards
 * ASCII is compared with iconv's code page 037, apart from a list of bytes that differ on purpose.
 * Both tables must then undo each other for every byte value, without which a round trip would
 * lose data. Last, the functions are run into a separate buffer, within one buffer, and over all
 * byte values there and back.
 */
#include "ftp/Ebcdic.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <vector>

namespace {

// Code page 037 as glibc's iconv knows it: an independent reading of the base table.
std::array<BYTE, 256> Cp037FromIconv() {
    // The target comes first. Latin-1 holds each of its characters in one byte, so every result
    // fits an entry of the array.
    iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::array<BYTE, 256> out{};
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b), res = 0;
        char* ip = &in;
        char* op = &res;
        // iconv moves the pointers and lowers the counts, so all of them are set anew for each
        // byte.
        size_t il = 1, ol = 1;
        EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << b;
        out[b] = static_cast<BYTE>(res);
    }
    iconv_close(cd);
    return out;
}

// The bytes where the wire table leaves code page 037: {EBCDIC, local byte, code page 037}.
struct Moved {
    BYTE ebcdic, local, cp037;
};
// In the first entry, byte 0x04 becomes 0x85 where iconv gives 0x9C. The second and third columns
// hold the same 25 values in a different order, which keeps the table a permutation; changing one
// entry alone would make a duplicate.
constexpr Moved kMoved[] = {
    {0x04, 0x85, 0x9C}, {0x08, 0x87, 0x97}, {0x14, 0x8F, 0x9D}, {0x15, 0x0A, 0x85},
    {0x17, 0x97, 0x87}, {0x1A, 0x9C, 0x92}, {0x1B, 0x9D, 0x8F}, {0x25, 0x92, 0x0A},
    {0x4A, 0x60, 0xA2}, {0x5F, 0x9F, 0xAC}, {0x6A, 0x5E, 0xA6}, {0x79, 0xA8, 0x60},
    {0xA1, 0xAF, 0x7E}, {0xB0, 0xA2, 0x5E}, {0xBA, 0xAC, 0x5B}, {0xBB, 0x5B, 0x5D},
    {0xBC, 0x5C, 0xAF}, {0xBD, 0x5D, 0xA8}, {0xC0, 0xF9, 0x7B}, {0xD0, 0xA6, 0x7D},
    {0xDD, 0xDB, 0xF9}, {0xE0, 0xD9, 0x5C}, {0xFB, 0x7B, 0xDB}, {0xFD, 0x7D, 0xD9},
    {0xFF, 0x7E, 0x9F},
};

TEST(Ebcdic, TableIsCodePage037WithTheMovedBytes) {
    auto cp037 = Cp037FromIconv();
    std::array<bool, 256> moved{};
    for (const Moved& m : kMoved) {
        moved[m.ebcdic] = true;
        // The third column is checked against iconv as well, so an entry that does not really
        // differ as listed cannot go unnoticed.
        EXPECT_EQ(cp037[m.ebcdic], m.cp037) << int(m.ebcdic);
        EXPECT_EQ(EbcdicToAsciiTable[m.ebcdic], m.local) << int(m.ebcdic);
    }
    for (int b = 0; b < 256; ++b)
        if (!moved[b]) {
            EXPECT_EQ(EbcdicToAsciiTable[b], cp037[b]) << b;
        }
}

TEST(Ebcdic, TablesAreInversePermutations) {
    std::array<int, 256> seen{};
    for (int b = 0; b < 256; ++b) {
        // 256 inputs that hit every value exactly once leave no duplicate and no gap.
        ++seen[EbcdicToAsciiTable[b]];
        EXPECT_EQ(AsciiToEbcdicTable[EbcdicToAsciiTable[b]], b) << b;
        EXPECT_EQ(EbcdicToAsciiTable[AsciiToEbcdicTable[b]], b) << b;
    }
    for (int b = 0; b < 256; ++b) EXPECT_EQ(seen[b], 1) << b;
}

TEST(Ebcdic, TranslatesPiecesInPlaceAndApart) {
    struct Case {
        bool toAscii;
        std::vector<BYTE> in, out;
    } cases[] = {
        {true, {0xC1, 0xC2, 0x15}, {0x41, 0x42, 0x0A}},
        {false, {0x41, 0x0A}, {0xC1, 0x15}},
        {false, {0x30, 0x39, 0x20, 0x61, 0x7A, 0x0D}, {0xF0, 0xF9, 0x40, 0x81, 0xA9, 0x0D}},
        {true, {}, {}},
    };
    for (const Case& c : cases) {
        // The filler 0xEE is in none of the expected outputs, so a byte left unwritten shows up.
        std::vector<BYTE> apart(c.in.size(), 0xEE), inPlace = c.in;
        BYTE* r = c.toAscii ? EbcdicToAscii(apart.data(), c.in.data(), c.in.size())
                            : AsciiToEbcdic(apart.data(), c.in.data(), c.in.size());
        // The functions return the start of the destination, also for the empty piece.
        EXPECT_EQ(r, apart.data());
        EXPECT_EQ(apart, c.out);
        if (c.toAscii)
            EbcdicToAscii(inPlace.data(), inPlace.data(), inPlace.size());
        else
            AsciiToEbcdic(inPlace.data(), inPlace.data(), inPlace.size());
        EXPECT_EQ(inPlace, c.out);
    }
    std::vector<BYTE> all(256);
    for (int b = 0; b < 256; ++b) all[b] = static_cast<BYTE>(b);
    std::vector<BYTE> wire(256), back(256);
    AsciiToEbcdic(wire.data(), all.data(), 256);
    EbcdicToAscii(back.data(), wire.data(), 256);
    EXPECT_EQ(back, all);
}

}  // namespace
