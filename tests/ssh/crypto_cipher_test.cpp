/*
 * Checks the SSH ciphers against published vectors and pins down how cipher objects behave when
 * misused. The parameterized test looks each cipher up by name, then encrypts and decrypts the
 * same data in one call and again block by block. The other tests cover repeated keys and IVs, the
 * "none" cipher, unknown names, and objects that lack a key, a library cipher or whole blocks. A
 * cipher object carries its chaining state and direction between calls, so the tests create new
 * objects wherever a clean start is needed.
 */
#include "ssh/crypto_cipher.h"

#include <gtest/gtest.h>

#include "ssh_test_support.h"

namespace {

// These 128 hex digits are 64 bytes, or four AES blocks, enough to show chaining from one block to
// the next.
constexpr const char* kNistPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One known-answer case, with the byte strings in hex. The key must decode to keyBytes bytes and
// the IV to blockBytes. The plain text must be a whole number of blocks, because the blockwise
// pass advances by blockBytes until it reaches the end.
struct CipherVector {
    const char* name;
    int keyBytes;
    int blockBytes;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

// NIST SP 800-38A F.2 and F.5, the Blowfish reference CBC vector, and the TDEA example of
// NIST SP 800-67 (one block, so CBC with a zero IV equals its ECB result).
const CipherVector kVectors[] = {
    {"aes128-cbc", 16, 16, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     kNistPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"aes192-cbc", 24, 16, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"aes256-cbc", 32, 16, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"rijndael128-cbc", 16, 16, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"rijndael192-cbc", 24, 16, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"rijndael256-cbc", 32, 16, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"rijndael-cbc@lysator.liu.se", 32, 16,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f", kNistPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"aes128-ctr", 16, 16, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     kNistPlain,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"aes192-ctr", 24, 16, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kNistPlain,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"aes256-ctr", 32, 16, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", kNistPlain,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    {"blowfish-cbc", 16, 8, "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000000000",
     "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
    {"3des-cbc", 24, 8, "0123456789abcdef23456789abcdef01456789abcdef0123", "0000000000000000",
     "5468652071756663", "a826fd8ce53b855f"},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of dumping the bytes of the structure.
void PrintTo(const CipherVector& v, std::ostream* os) {
    *os << v.name;
}

class CipherVectors : public ::testing::TestWithParam<CipherVector> {};

// Each vector also runs block by block: the chain (or counter) carries from call to call.
TEST_P(CipherVectors, EncryptAndDecryptMatchThePublishedVectorAcrossCalls) {
    const CipherVector& v = GetParam();
    const Bytes key = FromHex(v.key), iv = FromHex(v.iv), plain = FromHex(v.plain);
    const Bytes expected = FromHex(v.cipher);
    for (bool blockwise : {false, true}) {
        // New objects are needed for each pass: the first pass has moved the chain on, and an
        // object does not accept a second key or IV. Encryption and decryption get separate
        // objects because one object works in one direction only.
        auto enc = NewCipherByName(v.name);
        auto dec = NewCipherByName(v.name);
        ASSERT_TRUE(enc && dec);
        // The rijndael names give the same results as the AES ones, but each object must report
        // the name it was asked for.
        EXPECT_STREQ(enc->name, v.name);
        EXPECT_EQ(enc->keyLength, v.keyBytes);
        EXPECT_EQ(enc->blockSize, v.blockBytes);
        enc->SetKey(key.data());
        enc->SetIV(iv.data());
        dec->SetKey(key.data());
        dec->SetIV(iv.data());
        Bytes out(plain.size()), back(plain.size());
        // For an AES row this is either one step of 64 bytes or four of 16. For Blowfish, the 32
        // bytes take four steps of 8.
        const int step = blockwise ? v.blockBytes : static_cast<int>(plain.size());
        for (size_t at = 0; at < plain.size(); at += step) {
            ASSERT_TRUE(enc->Encrypt(out.data() + at, plain.data() + at, step));
            // Decrypts the piece just written by the line above, so both chains advance together.
            ASSERT_TRUE(dec->Decrypt(back.data() + at, out.data() + at, step));
        }
        EXPECT_EQ(ToHex(out), ToHex(expected)) << (blockwise ? "block by block" : "one call");
        EXPECT_EQ(back, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(Published, CipherVectors, ::testing::ValuesIn(kVectors),
                         [](const auto& info) {
                             // GoogleTest parameter names may hold only letters, digits and
                             // underscores, so "aes128-cbc" becomes "aes128_cbc". Names must still
                             // differ after the replacement, or registering the suite fails. The
                             // cast matters because isalnum is undefined for negative char values.
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(CipherObjects, KeyAndIvAreTakenOnceOnly) {
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const Bytes other(16, 0x55);
    const Bytes plain = FromHex(kNistPlain);
    cryptoAES128ctr c;
    c.SetKey(key.data());
    // The second key and the second IV must both be ignored. The expected output below is the
    // first block of the aes128-ctr vector, which comes out only if the first key and IV stayed in
    // force.
    c.SetKey(other.data());
    c.SetIV(iv.data());
    c.SetIV(other.data());
    Bytes out(16);
    ASSERT_TRUE(c.Encrypt(out.data(), plain.data(), 16));
    EXPECT_EQ(ToHex(out), "874d6191b620e3261bef6864990db6ce");
}

TEST(CipherObjects, NoneCopiesAndUnknownNamesAreRefused) {
    auto none = NewCipherByName("none");
    ASSERT_TRUE(none);
    // A block size of 8 is reported even though nothing is encrypted, since SSH pads packets to at
    // least 8 bytes. The key length is zero, so no key is set here.
    EXPECT_EQ(none->blockSize, 8);
    EXPECT_EQ(none->keyLength, 0);
    const Bytes in = FromHex("0001020304050607");
    Bytes out(8);
    EXPECT_TRUE(none->Encrypt(out.data(), in.data(), 8));
    EXPECT_EQ(out, in);
    EXPECT_EQ(NewCipherByName("aes128-gcm@openssh.com"), nullptr);
    EXPECT_EQ(NewCipherByName(nullptr), nullptr);
}

// A cipher that cannot run never hands back its input as if it had been encrypted.
TEST(CipherObjects, ACipherThatCannotBeSetUpFailsEveryCall) {
    // These bytes serve as key, IV and input alike. They are nonzero so that input copied to the
    // output would stand out against the zeroed buffer.
    const Bytes in(16, 0x41);
    // Holds the cipher through a unique_ptr and so cannot be copied, which is why the loop below
    // takes each case by reference.
    struct Case {
        const char* what;
        std::unique_ptr<cryptoSSH2> cipher;
        bool setKey;
        int length;
    };
    // Each row breaks one condition: no key was set, the underlying cipher pointer is null, or 15
    // bytes do not fill a 16-byte AES block.
    Case cases[] = {
        {"no key", std::make_unique<cryptoAES128ctr>(), false, 16},
        {"library lacks the cipher", std::make_unique<cryptoEVP>(16, 16, nullptr), true, 16},
        {"not whole blocks", std::make_unique<cryptoAES128>(), true, 15},
    };
    for (Case& c : cases) {
        if (c.setKey) {
            c.cipher->SetKey(in.data());
            c.cipher->SetIV(in.data());
        }
        Bytes out(16, 0);
        EXPECT_FALSE(c.cipher->Encrypt(out.data(), in.data(), c.length)) << c.what;
        // Failure must also leave the output untouched, so a caller that overlooks the result does
        // not send plain text.
        EXPECT_EQ(out, Bytes(16, 0)) << c.what;
    }
    // One object serves one direction.
    cryptoAES128ctr c;
    c.SetKey(in.data());
    c.SetIV(in.data());
    Bytes out(16);
    // The first successful call fixes the direction, so the decryption after it must fail although
    // key and IV are set.
    ASSERT_TRUE(c.Encrypt(out.data(), in.data(), 16));
    EXPECT_FALSE(c.Decrypt(out.data(), in.data(), 16));
}

}  // namespace
