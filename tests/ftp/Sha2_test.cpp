// The SHA-2 classes: the FIPS 180-2 examples, the padding boundaries of both block sizes, and
// the same message in pieces, against coreutils' programs on the same bytes.
#include "ftp/Sha2.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "component/IntegrityDigest.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;

template <class Sha>
std::string Digest(const std::string& message, size_t piece) {
    Sha sha;
    for (size_t at = 0; at < message.size() || at == 0; at += piece) {
        const size_t n = std::min(piece, message.size() - std::min(at, message.size()));
        EXPECT_TRUE(
            sha.Update(reinterpret_cast<const BYTE*>(message.data()) + at, static_cast<LONG>(n)));
        if (message.empty()) break;
    }
    EXPECT_TRUE(sha.Update(nullptr, 0));
    BYTE digest[Sha::kDigestLength];
    EXPECT_TRUE(sha.Final(digest));
    EXPECT_FALSE(sha.Final(digest));  // spent
    return UpperHex(digest, sizeof digest);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Sha2, FipsExamples) {
    const std::string abc = "abc";
    const std::string two56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string two512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
        "nopqrsmnopqrstnopqrstu";
    EXPECT_EQ(Digest<CSHA256>("", 64),
              "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(Digest<CSHA256>(abc, 3),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(Digest<CSHA256>(abc, 1), Digest<CSHA256>(abc, 3));
    EXPECT_EQ(Digest<CSHA256>(two56, 7),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    EXPECT_EQ(Digest<CSHA512>("", 128),
              "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
              "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E");
    EXPECT_EQ(Digest<CSHA512>(abc, 1),
              "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
              "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F");
    EXPECT_EQ(Digest<CSHA512>(two512, 13),
              "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018"
              "501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD26545E96E55B874BE909");
}

TEST(Sha2, PaddingBoundariesAgreeWithCoreutils) {
    std::mt19937 gen(3);
    for (const size_t length : {55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000}) {
        SCOPED_TRACE(length);
        std::string message(length, '\0');
        for (char& c : message) c = static_cast<char>(gen());
        const CommandResult s256 = RunCommand({"/usr/bin/sha256sum"}, message);
        const CommandResult s512 = RunCommand({"/usr/bin/sha512sum"}, message);
        ASSERT_EQ(s256.exit_code, 0);
        ASSERT_EQ(s512.exit_code, 0);
        for (const size_t piece : {size_t(1), size_t(17), length}) {
            EXPECT_EQ(Digest<CSHA256>(message, piece), Upper(s256.out.substr(0, 64)));
            EXPECT_EQ(Digest<CSHA512>(message, piece), Upper(s512.out.substr(0, 128)));
        }
    }
}

}  // namespace
