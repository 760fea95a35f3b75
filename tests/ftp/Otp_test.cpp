/*
 * Checks the answers to one-time-password challenges, from the server's reply to the six words
 * sent back. The challenge is found in the reply, split into algorithm, sequence number and seed,
 * hashed with the pass phrase and folded to 64 bits, which are then spelled with a dictionary. The
 * later stages are also tested without the hash, so a failing vector can be traced either to the
 * hashing or to the spelling. Refused input must leave the caller's output as it was.
 */
#include "ftp/Otp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One challenge with its result in two forms. The 16 hex digits and the six words stand for the
// same 64 bits, so each row tests the whole path and the spelling step by itself.
struct Vector {
    const char* challenge;
    const char* passPhrase;
    const char* hex;  // the 64-bit password, before its checksum
    const char* words;
};

// RFC 2289 appendix C for MD4, MD5 and SHA-1. RIPEMD-160 has no published vectors; its rows were
// computed with an independent RIPEMD-160 and the same fold.
const Vector kVectors[] = {
    {"otp-md4 0 TeSt", "This is a test.", "D1854218EBBB0B51", "ROME MUG FRED SCAN LIVE LACE"},
    {"otp-md4 1 TeSt", "This is a test.", "63473EF01CD0B444", "CARD SAD MINI RYE COL KIN"},
    {"otp-md4 99 TeSt", "This is a test.", "C5E612776E6C237A", "NOTE OUT IBIS SINK NAVE MODE"},
    {"otp-md4 0 alpha1", "AbCdEfGhIjK", "50076F47EB1ADE4E", "AWAY SEN ROOK SALT LICE MAP"},
    {"otp-md4 1 alpha1", "AbCdEfGhIjK", "65D20D1949B5F7AB", "CHEW GRIM WU HANG BUCK SAID"},
    {"otp-md4 99 alpha1", "AbCdEfGhIjK", "D150C82CCE6F62D1", "ROIL FREE COG HUNK WAIT COCA"},
    {"otp-md4 0 correct", "OTP's are good", "849C79D4F6F55388", "FOOL STEM DONE TOOL BECK NILE"},
    {"otp-md4 1 correct", "OTP's are good", "8C0992FB250847B1", "GIST AMOS MOOT AIDS FOOD SEEM"},
    {"otp-md4 99 correct", "OTP's are good", "3F3BF4B4145FD74B", "TAG SLOW NOV MIN WOOL KENO"},
    {"otp-md5 0 TeSt", "This is a test.", "9E876134D90499DD", "INCH SEA ANNE LONG AHEM TOUR"},
    {"otp-md5 1 TeSt", "This is a test.", "7965E05436F5029F", "EASE OIL FUM CURE AWRY AVIS"},
    {"otp-md5 99 TeSt", "This is a test.", "50FE1962C4965880", "BAIL TUFT BITS GANG CHEF THY"},
    {"otp-md5 0 alpha1", "AbCdEfGhIjK", "87066DD9644BF206", "FULL PEW DOWN ONCE MORT ARC"},
    {"otp-md5 1 alpha1", "AbCdEfGhIjK", "7CD34C1040ADD14B", "FACT HOOF AT FIST SITE KENT"},
    {"otp-md5 99 alpha1", "AbCdEfGhIjK", "5AA37A81F212146C", "BODE HOP JAKE STOW JUT RAP"},
    {"otp-md5 0 correct", "OTP's are good", "F205753943DE4CF9", "ULAN NEW ARMY FUSE SUIT EYED"},
    {"otp-md5 1 correct", "OTP's are good", "DDCDAC956F234937", "SKIM CULT LOB SLAM POE HOWL"},
    {"otp-md5 99 correct", "OTP's are good", "B203E28FA525BE47", "LONG IVY JULY AJAR BOND LEE"},
    {"otp-sha1 0 TeSt", "This is a test.", "BB9E6AE1979D8FF4", "MILT VARY MAST OK SEES WENT"},
    {"otp-sha1 1 TeSt", "This is a test.", "63D936639734385B", "CART OTTO HIVE ODE VAT NUT"},
    {"otp-sha1 99 TeSt", "This is a test.", "87FEC7768B73CCF9", "GAFF WAIT SKID GIG SKY EYED"},
    {"otp-sha1 0 alpha1", "AbCdEfGhIjK", "AD85F658EBE383C9", "LEST OR HEEL SCOT ROB SUIT"},
    {"otp-sha1 1 alpha1", "AbCdEfGhIjK", "D07CE229B5CF119B", "RITE TAKE GELD COST TUNE RECK"},
    {"otp-sha1 99 alpha1", "AbCdEfGhIjK", "27BC71035AAF3DC6", "MAY STAR TIN LYON VEDA STAN"},
    {"otp-sha1 0 correct", "OTP's are good", "D51F3E99BF8E6F0B", "RUST WELT KICK FELL TAIL FRAU"},
    {"otp-sha1 1 correct", "OTP's are good", "82AEB52D943774E4", "FLIT DOSE ALSO MEW DRUM DEFY"},
    {"otp-sha1 99 correct", "OTP's are good", "4F296A74FE1567EC", "AURA ALOE HURL WING BERG WAIT"},
    {"otp-rmd160 0 TeSt", "This is a test.", "3A1BFB10A64B4CCD", "SAG SLUG NICE AMOS LUSH CHUM"},
    {"otp-rmd160 1 TeSt", "This is a test.", "39D56BF655E65DE7", "SAC LAVA WORD LEAD CHEW VAST"},
    {"otp-rmd160 99 TeSt", "This is a test.", "42F84BA862941033", "UN NAVY THEE NOLL TO HEN"},
    {"otp-rmd160 99 alpha1", "AbCdEfGhIjK", "848664EF3A300CC9", "FOOL PER SHE DOCK ADD CENT"},
    {"otp-rmd160 99 correct", "OTP's are good", "C890C1F05018BA5F", "ONCE FRAY EROS JADE GINA ONE"},
    // S/KEY keeps the seed's case; the otp- forms lower-case it.
    {"s/key 5 MiXeD", "pw", "77F94F1C419176DE", "DUET OVER ODIN FLUB GOT DARE"},
    {"otp-md4 5 MiXeD", "pw", "097B769EA63AEBD8", "BUS SIFT KNIT AMOK LIFE TINA"},
    // The largest sequence number folds 65535 more times.
    {"otp-md5 65535 seed", "pass phrase", "B3C86ACE250917E0", "LUGE USE LUCK AIDS GURU TROY"},
};

// Reads two hex digits per byte, so "D185..." begins with 0xD1 and 0x85. The key needs room for
// nine bytes: the checksum goes in the last one and is computed from the first eight, which must
// therefore be filled before it.
void HexToKey(const char* hex, BYTE key[9]) {
    for (int i = 0; i < 8; ++i)
        key[i] = static_cast<BYTE>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
    key[8] = OtpChecksum(key);
}

TEST(OneTimePassword, ResponsesMatchTheVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.challenge);
        char output[kOtpResponseSize];
        // Zero means success and 1 a refusal. The assertion stops the test on a refusal, because
        // the output would then hold nothing to compare.
        ASSERT_EQ(ComputeOtpResponse(v.challenge, v.passPhrase, output), 0u);
        EXPECT_STREQ(output, v.words);

        // The same words from the password alone: dictionary and checksum without the hash.
        BYTE key[9];
        HexToKey(v.hex, key);
        char words[kOtpResponseSize];
        // Six words of 11 bits take 66 bits: the 64 of the password and the top two of the ninth
        // byte. With a wrong checksum only the last word could differ.
        OtpToSixWords(key, words);
        EXPECT_STREQ(words, v.words);
    }
}

// An 11-bit index reaches 0 to 2047. Entries 0 to 570 have one to three letters and the rest have
// four; a word out of place would change responses without any error.
TEST(OneTimePassword, DictionaryIsTheStandardOne) {
    EXPECT_STREQ(OtpDictionary[0], "A");
    EXPECT_STREQ(OtpDictionary[570], "YOU");
    EXPECT_STREQ(OtpDictionary[571], "ABED");
    EXPECT_STREQ(OtpDictionary[2047], "YOKE");
    for (size_t i = 0; i < kOtpDictionarySize; ++i) {
        const size_t length = std::strlen(OtpDictionary[i]);
        EXPECT_EQ(i < 571 ? length >= 1 && length <= 3 : length == 4, true) << i;
        // Entry 0 has no predecessor, and at 571 the alphabet starts again, with ABED after YOU.
        // Elsewhere the strict comparison also rules out duplicates.
        if (i != 0 && i != 571) {
            EXPECT_LT(std::strcmp(OtpDictionary[i - 1], OtpDictionary[i]), 0) << i;
        }
    }
}

TEST(OneTimePassword, RejectedChallengesLeaveTheOutputAlone) {
    const char* rejected[] = {
        "OTP-MD5 0 TeSt",        // names are case-sensitive
        "otp-md5 0",             // two fields
        "otp-md5 0 TeSt extra",  // four fields
        "otp-md2 0 TeSt",        // unknown algorithm
        "otp-md5 65536 TeSt",    // sequence out of range
        "otp-md5 -1 TeSt",       // not a number
        "otp-md5 12abc TeSt",    // not a number
        "",
    };
    for (const char* challenge : rejected) {
        SCOPED_TRACE(challenge);
        // Filled beforehand so that even a partial write by a refused call is noticed.
        char output[kOtpResponseSize] = "untouched";
        EXPECT_EQ(ComputeOtpResponse(challenge, "secret", output), 1u);
        EXPECT_STREQ(output, "untouched");
        OtpChallenge parsed;
        // A refusal gives 0 and not the number of fields read, so the row with two fields must not
        // return 2. A good challenge returns 3.
        EXPECT_EQ(ParseOtpChallenge(challenge, parsed), 0);
    }
    // A null challenge is refused in the same way as a malformed one.
    char output[kOtpResponseSize] = "untouched";
    EXPECT_EQ(ComputeOtpResponse(nullptr, "secret", output), 1u);
}

TEST(OneTimePassword, ParsesFieldsSeparatedByAnyWhiteSpace) {
    OtpChallenge parsed;
    // Blanks, a tab and line ends separate the fields and surround them, and none may end up in
    // the seed.
    ASSERT_EQ(ParseOtpChallenge(" otp-rmd160\t499 \r ke1234\n", parsed), 3);
    EXPECT_EQ(parsed.algorithm, OtpRmd160);
    EXPECT_EQ(parsed.sequence, 499);
    EXPECT_EQ(parsed.seed, "ke1234");
}

TEST(OneTimePassword, LongSeedAndPassPhraseAreHashedWhole) {
    // Far beyond any fixed work buffer: the whole text is hashed.
    const std::string seed(2000, 'S');
    // Seed and pass phrase together come to 5000 bytes. Cutting either one short would change the
    // hash and so the words.
    const std::string pass(3000, 'x');
    const std::string challenge = "otp-md5 7 " + seed;
    char output[kOtpResponseSize];
    ASSERT_EQ(ComputeOtpResponse(challenge.c_str(), pass.c_str(), output), 0u);
    EXPECT_STREQ(output, "HOG LAME TENT COCA OHIO MINE");

    // Short texts (under the 8 bytes a fold writes back) work too.
    ASSERT_EQ(ComputeOtpResponse("otp-sha1 3 a", "", output), 0u);
    // There is no reference value for this input, so only the presence of some words is checked.
    // The empty pass phrase is accepted.
    EXPECT_EQ(std::strlen(output) > 0, true);
}

// Bits are numbered from the top bit of the first byte, and the arguments are the start and the
// length. Start 4 with length 8 takes the low half of AB and the high half of CD, giving BC.
TEST(OneTimePassword, BitsAndChecksum) {
    const BYTE bytes[] = {0xAB, 0xCD, 0xEF, 0x12, 0x00};
    EXPECT_EQ(OtpExtractBits(bytes, 0, 8), 0xABu);
    EXPECT_EQ(OtpExtractBits(bytes, 4, 8), 0xBCu);
    // Eleven bits from bit 3 end 10 bits before the end of the 24, hence the shift by 10; the
    // result is 0x2F3. This is the width of one word's index, here spread over two bytes.
    EXPECT_EQ(OtpExtractBits(bytes, 3, 11), (0xABCDEFu >> 10) & 0x7FF);
    EXPECT_EQ(OtpExtractBits(bytes, 8, 16), 0xCDEFu);
    const BYTE ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(OtpChecksum(ones), 0x00);  // 32 * 3 = 96, low two bits 0
    const BYTE one[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    // The checksum adds the 32 two-bit pairs and keeps the low two bits of the sum at the top of
    // the byte. The sum here is 1, so 01 followed by six zeros is 0x40.
    EXPECT_EQ(OtpChecksum(one), 0x40);
}

// The search only cuts the challenge out of the reply and does not judge it, so an incomplete one
// still counts as found. A missing seed must not be filled with the 331 that begins the next line.
TEST(OneTimePassword, FindsTheChallengeInAReply) {
    struct Case {
        const char* reply;
        bool found;
        const char* challenge;
    } cases[] = {
        {"331 Response to otp-md5 499 ke1234 required for skey.\r\n", true, "otp-md5 499 ke1234"},
        // A challenge that ends the line is whole.
        {"331 otp-md5 499 ke1234\r\n", true, "otp-md5 499 ke1234"},
        {"331 otp-md5 499 ke1234", true, "otp-md5 499 ke1234"},
        {"331 s/key 99 ab12 please\r\n", true, "s/key 99 ab12"},
        // Cut short: found, and the challenge then fails to parse.
        {"331 otp-md5 499\r\n", true, "otp-md5 499"},
        {"331 Password required for alice.\r\n", false, ""},
        // Only the challenge's own line counts.
        {"331-otp-sha1 12\r\n331 next line\r\n", true, "otp-sha1 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The old content must be gone even when nothing is found: the password row expects an
        // empty string.
        std::string challenge = "stale";
        EXPECT_EQ(FindOtpChallenge(c.reply, challenge), c.found);
        EXPECT_EQ(challenge, c.challenge);
    }
}

}  // namespace
