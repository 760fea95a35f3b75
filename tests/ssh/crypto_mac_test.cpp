/*
 * Checks cryptoMAC against published HMAC results and in its states without a key. A MAC is chosen
 * by name, which sets its key and output lengths, then given a key, and after that computes or
 * verifies over a sequence number followed by the packet bytes. Without an algorithm or a key,
 * Compute returns null.
 */
#include "ssh/crypto_mac.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ssh_test_support.h"

namespace {

// The mac text has two hex digits for each of macBytes; for hmac-sha1-96 that is the first 12 of
// the 20 bytes of hmac-sha1.
struct MacVector {
    const char* name;
    int keyBytes;
    int macBytes;
    const char* mac;
};

// RFC 2202 and RFC 4231 test case 1: key 0x0b repeated (zero-padded to the digest size,
// which HMAC treats alike), data "Hi There", here split into the sequence number "Hi T" and
// the packet "here".
const MacVector kVectors[] = {
    {"hmac-sha1", 20, 20, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"hmac-sha1-96", 20, 12, "b617318655057264e28bc0b6"},
    {"hmac-md5", 16, 16, "9294727a3638bb1c13f48ef8158bfc9d"},
    {"hmac-sha2-256", 32, 32, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"hmac-sha2-512", 64, 64,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
};

TEST(MacObjects, MatchThePublishedVectorsOnEveryPacket) {
    // Fed in as four big-endian bytes, 48 69 20 54.
    const unsigned int sequence = 0x48692054;  // "Hi T"
    const auto* data = reinterpret_cast<const unsigned char*>("here");
    for (const MacVector& v : kVectors) {
        cryptoMAC mac;
        ASSERT_TRUE(mac.InitByName(v.name));
        EXPECT_STREQ(mac.name, v.name);
        EXPECT_EQ(mac.keyLength, v.keyBytes);
        EXPECT_EQ(mac.macLength, v.macBytes);
        Bytes key(v.keyBytes, 0);
        // SHA-256 gets 20 bytes of 0x0b and 12 zeros, while MD5 takes only 16, its whole key.
        std::memset(key.data(), 0x0b, v.keyBytes == 16 ? 16 : 20);
        mac.SetKey(key.data());
        // Twice: the keyed context restarts cleanly for the next packet.
        for (int round = 0; round < 2; ++round) {
            const unsigned char* out = mac.Compute(sequence, data, 4);
            ASSERT_NE(out, nullptr) << v.name;
            EXPECT_EQ(ToHex(out, v.macBytes), v.mac) << v.name;
            EXPECT_TRUE(mac.Verify(sequence, data, 4, FromHex(v.mac).data()));
        }
        Bytes wrong = FromHex(v.mac);
        // Changing the last byte shows that the comparison runs to the end of the MAC.
        wrong.back() ^= 1;
        EXPECT_FALSE(mac.Verify(sequence, data, 4, wrong.data())) << v.name;
        EXPECT_FALSE(mac.Verify(sequence + 1, data, 4, FromHex(v.mac).data())) << v.name;
    }
}

TEST(MacObjects, NoneAndUnkeyedMacsComputeNothing) {
    cryptoMAC none;
    EXPECT_STREQ(none.name, "");
    EXPECT_EQ(none.macLength, 0);
    // Null data is fine here because there is nothing to compute.
    EXPECT_EQ(none.Compute(0, nullptr, 0), nullptr);
    EXPECT_TRUE(none.InitByName("none"));
    EXPECT_FALSE(none.InitByName("umac-64@openssh.com"));

    cryptoMAC unkeyed;
    unkeyed.InitHmacSha1();
    EXPECT_EQ(unkeyed.Compute(0, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
    // SetKey is given no length, so the buffer must hold the 20 bytes that hmac-sha1 reads.
    const Bytes key(20, 1);
    unkeyed.SetKey(key.data());
    EXPECT_NE(unkeyed.Compute(0, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
    unkeyed.SetKey(nullptr);
    EXPECT_EQ(unkeyed.Compute(0, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);
}

}  // namespace
