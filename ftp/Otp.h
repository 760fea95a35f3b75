// One-time password responses (RFC 2289, and the S/KEY form before it): the pass phrase and the
// server's challenge give the six-word password that the logon sends in place of the password.
// Plain functions without state; every hash goes through OpenSslFunctionTable.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wintypes.h"

inline constexpr size_t kOtpDictionarySize = 2048;
// The standard dictionary, upper case; word i stands for the 11-bit value i.
extern const char* const OtpDictionary[kOtpDictionarySize];

// Room ComputeOtpResponse needs for its output: six words of at most four letters, five blanks
// and the terminating zero.
inline constexpr size_t kOtpResponseSize = 32;

// Index of each algorithm name a challenge may carry.
enum OtpAlgorithm : WORD {
    OtpSKey = 0,    // "s/key": MD4, seed case kept
    OtpMd4 = 1,     // "otp-md4"
    OtpMd5 = 2,     // "otp-md5"
    OtpRmd160 = 3,  // "otp-rmd160"
    OtpSha1 = 4,    // "otp-sha1"
};

struct OtpChallenge {
    WORD algorithm = 0;
    WORD sequence = 0;
    std::string seed;
};

// Reads "name sequence seed": exactly three fields separated by white space, a known name
// (compared exactly) and a decimal sequence number of at most 65535. Returns 3 when accepted,
// 0 otherwise.
WORD ParseOtpChallenge(const char* challenge, OtpChallenge& parsed);

// Writes the six-word response for challenge and pass phrase into output (kOtpResponseSize
// bytes). Returns 0 when written, 1 when the challenge is rejected (output untouched). Seed and
// pass phrase may have any length.
DWORD ComputeOtpResponse(const char* challenge, const char* passPhrase, char* output);

// Hash the first length bytes of buffer and leave the 64-bit folded digest in its first 8
// bytes; buffer must hold at least 8 bytes.
void OtpFoldMd4(BYTE* buffer, size_t length);
void OtpFoldMd5(BYTE* buffer, size_t length);
void OtpFoldRmd160(BYTE* buffer, size_t length);
void OtpFoldSha1(BYTE* buffer, size_t length);

// The run of count bits (at most 16) starting at bit first of bytes, most significant bit of
// byte 0 first. Reads the bytes first / 8 to first / 8 + 2.
unsigned OtpExtractBits(const BYTE* bytes, unsigned first, unsigned count);

// The two checksum bits of a 64-bit key, in bits 7 and 6 of the result.
BYTE OtpChecksum(const BYTE key[8]);

// The six words of a 9-byte key (the 64-bit password, then its checksum byte).
void OtpToSixWords(const BYTE key[9], char* output);

// Where a server reply offers a challenge: the text from "otp-" or "s/key" up to the third blank
// after it, or up to the end of the line when the seed ends it. False when the reply names no
// challenge; challenge is then empty.
bool FindOtpChallenge(const char* reply, std::string& challenge);
