/*
 * Checks the rules behind the properties as plain functions, with no object or connection: default
 * algorithm lists, text that would break a command line, buffer sizes, ports, compression steps
 * and transfer rates. Most tests walk a table that pairs inputs with the wanted result, with rows
 * at and just past each limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "component/AlgorithmLists.h"
#include "component/PropertyRules.h"

namespace {

// Choices 1 and 2 give the same single cipher, 3 keeps the AES and Rijndael names with aes192
// first, and 4 gives Blowfish. A number without a list of its own, such as 5 or -1, falls back to
// the full list of 0.
TEST(AlgorithmLists, DefaultCipherListFollowsEncryption) {
    const std::string all =
        "aes128-ctr,aes128-cbc,3des-cbc,blowfish-cbc,aes192-ctr,aes192-cbc,aes256-ctr,aes256-cbc,"
        "rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se";
    struct Case {
        LONG encryption;
        std::string list;
    } cases[] = {
        {0, all},
        {1, "3des-cbc"},
        {2, "3des-cbc"},
        {3,
         "aes192-ctr,aes192-cbc,aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc,rijndael128-cbc,"
         "rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se"},
        {4, "blowfish-cbc"},
        {5, all},
        {13, all},
        {30, all},
        {-1, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encryption);
        EXPECT_EQ(DefaultEncryptionList(c.encryption), c.list);
    }
}

TEST(AlgorithmLists, DefaultMacListNeverOffersNone) {
    EXPECT_EQ(DefaultHMacList(false),
              "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5");
    // With the flag set, hmac-md5 drops out and the order of the rest stays.
    EXPECT_EQ(DefaultHMacList(true), "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96");
    for (bool fips : {false, true})
        EXPECT_EQ(DefaultHMacList(fips).find("none"), std::string::npos);
    for (LONG e = -1; e <= 30; ++e)
        EXPECT_EQ(DefaultEncryptionList(e).find("none"), std::string::npos);
}

TEST(PropertyRules, CommandTextsRefuseLineBreaksAndNul) {
    // The row with a NUL passes its length of 3, because a string built from the bare literal
    // would end at the NUL and hide it.
    struct Case {
        std::u16string text;
        bool breaks;
    } cases[] = {
        {u"", false},
        {u"/pub/some file.txt", false},
        {u"p\u00e4ss w\u00f6rd", false},
        {u"a\rb", true},
        {u"a\nDELE x", true},
        {u"\r\n", true},
        {std::u16string(u"a\0b", 3), true},
        {u"tab\tok", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BreaksCommandLine(c.text), c.breaks);
}

// 0 selects the default of 262144. Values from 1024 to 1280000 are taken as they are, and others
// give 0, so 1023 and 1280001 both fail.
TEST(PropertyRules, BufferSizeRange) {
    struct Case {
        LONG value, effective;
    } cases[] = {{0, 262144},  {1023, 0}, {1024, 1024}, {65536, 65536}, {1280000, 1280000},
                 {1280001, 0}, {-1, 0},   {-1024, 0},   {0x7FFFFFFF, 0}};
    for (const Case& c : cases) EXPECT_EQ(EffectiveBufferSize(c.value), c.effective) << c.value;
}

TEST(PropertyRules, ProtocolSetsItsPortAndCompressionItsLevel) {
    EXPECT_EQ(DefaultPortForProtocol(0), 21);
    EXPECT_EQ(DefaultPortForProtocol(1), 22);
    EXPECT_EQ(DefaultPortForProtocol(2), 21);
    EXPECT_EQ(DefaultPortForProtocol(3), 21);
    EXPECT_EQ(DefaultPortForProtocol(4), 990);
    EXPECT_EQ(DefaultPortForProtocol(77), 21);
    for (int level = -3; level <= 12; ++level)
        EXPECT_EQ(IsCompressionLevel(static_cast<SHORT>(level)), level >= 0 && level <= 9) << level;
    // Going from level 0 to another level restarts at step 0, even from 10. Going down to 0 turns
    // steps 2 and 9 into 1 but leaves 10 alone. Where neither happens, the step stays.
    struct Step {
        int step;
        SHORT oldLevel, newLevel;
        int want;
    } steps[] = {{0, 6, 9, 0},   {0, 0, 6, 0},   {1, 6, 9, 1}, {2, 6, 0, 1},
                 {2, 0, 6, 0},   {1, 0, 0, 1},   {9, 6, 0, 1}, {10, 6, 9, 10},
                 {10, 6, 0, 10}, {10, 0, 0, 10}, {10, 0, 6, 0}};
    for (const Step& s : steps)
        EXPECT_EQ(ModeZStepAfterLevelChange(s.step, s.oldLevel, s.newLevel), s.want);
}

TEST(PropertyRules, TransferRateCountsPerSecondAndSaturates) {
    EXPECT_EQ(TransferRateOf(0, 0), 0);
    EXPECT_EQ(TransferRateOf(1000, 500), 2000);
    EXPECT_EQ(TransferRateOf(1500, 1000), 1500);
    EXPECT_EQ(TransferRateOf(7, 0), 7000);  // no time yet counts as one millisecond
    EXPECT_EQ(TransferRateOf(3, 2000), 1);
    EXPECT_EQ(TransferRateOf(5ULL << 32, 1), 0x7FFFFFFF);
}

}  // namespace
