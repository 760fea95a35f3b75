#include "ftp/Otp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "net/openssl_functions.h"

namespace {

using FoldFunction = void (*)(BYTE*, size_t);

struct AlgorithmRow {
    const char* name;
    FoldFunction fold;
    bool lowerSeed;
};

// Indexed by OtpAlgorithm.
constexpr AlgorithmRow kAlgorithms[] = {
    {"s/key", OtpFoldMd4, false},    {"otp-md4", OtpFoldMd4, true},
    {"otp-md5", OtpFoldMd5, true},   {"otp-rmd160", OtpFoldRmd160, true},
    {"otp-sha1", OtpFoldSha1, true},
};

bool IsOtpSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The white-space separated fields of text.
std::vector<std::string> SplitFields(const char* text) {
    std::vector<std::string> fields;
    const char* p = text;
    while (*p) {
        while (*p && IsOtpSpace(*p)) ++p;
        const char* start = p;
        while (*p && !IsOtpSpace(*p)) ++p;
        if (p != start) fields.emplace_back(start, p);
    }
    return fields;
}

bool ParseSequence(const std::string& text, WORD& value) {
    if (text.empty() || text.size() > 5) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFF) return false;
    value = static_cast<WORD>(v);
    return true;
}

// 128-bit digests: the two halves XORed.
void Fold16(const BYTE digest[16], BYTE* out) {
    for (int i = 0; i < 8; ++i) out[i] = digest[i] ^ digest[i + 8];
}

// 160-bit digests: the five words XORed into two.
void Fold20(const BYTE digest[20], BYTE* out) {
    BYTE folded[8];
    for (int i = 0; i < 8; ++i) folded[i] = digest[i] ^ digest[i + 8];
    for (int i = 0; i < 4; ++i) folded[i] ^= digest[i + 16];
    std::memcpy(out, folded, 8);
}

// Secrets pass through these buffers; they are wiped before their memory goes back.
struct WipedBytes {
    explicit WipedBytes(size_t n) : bytes(n) {}
    ~WipedBytes() {
        if (!bytes.empty()) OpenSslFunctionTable.OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    std::vector<BYTE> bytes;
};

}  // namespace

WORD ParseOtpChallenge(const char* challenge, OtpChallenge& parsed) {
    if (!challenge) return 0;
    std::vector<std::string> fields = SplitFields(challenge);
    if (fields.size() != 3) return 0;
    WORD sequence = 0;
    if (!ParseSequence(fields[1], sequence)) return 0;
    for (WORD i = 0; i < std::size(kAlgorithms); ++i) {
        if (fields[0] == kAlgorithms[i].name) {
            parsed.algorithm = i;
            parsed.sequence = sequence;
            parsed.seed = std::move(fields[2]);
            return 3;
        }
    }
    return 0;
}

void OtpFoldMd4(BYTE* buffer, size_t length) {
    BYTE digest[16];
    OpenSslFunctionTable.MD4(buffer, length, digest);
    Fold16(digest, buffer);
}

void OtpFoldMd5(BYTE* buffer, size_t length) {
    BYTE digest[16];
    OpenSslFunctionTable.MD5(buffer, length, digest);
    Fold16(digest, buffer);
}

void OtpFoldRmd160(BYTE* buffer, size_t length) {
    BYTE digest[20];
    OpenSslFunctionTable.RIPEMD160(buffer, length, digest);
    Fold20(digest, buffer);
}

// RFC 2289 folds SHA-1 as five 32-bit words and keeps each folded word in little-endian order;
// servers check against that form, so each word of the result is byte-swapped.
void OtpFoldSha1(BYTE* buffer, size_t length) {
    BYTE digest[20];
    OpenSslFunctionTable.SHA1(buffer, length, digest);
    BYTE folded[8];
    Fold20(digest, folded);
    for (int word = 0; word < 2; ++word) {
        for (int i = 0; i < 4; ++i) buffer[word * 4 + i] = folded[word * 4 + 3 - i];
    }
}

unsigned OtpExtractBits(const BYTE* bytes, unsigned first, unsigned count) {
    const BYTE* p = bytes + first / 8;
    unsigned value = (static_cast<unsigned>(p[0]) << 16) | (static_cast<unsigned>(p[1]) << 8) |
                     static_cast<unsigned>(p[2]);
    value >>= 24 - (first % 8) - count;
    return value & ((1u << count) - 1);
}

BYTE OtpChecksum(const BYTE key[8]) {
    unsigned sum = 0;
    for (unsigned bit = 0; bit < 64; bit += 2) {
        sum += (key[bit / 8] >> (6 - bit % 8)) & 3;
    }
    return static_cast<BYTE>(sum << 6);
}

void OtpToSixWords(const BYTE key[9], char* output) {
    // The last value starts at bit 55, so the extraction reads no further than byte 8.
    const char* words[6];
    for (unsigned i = 0; i < 6; ++i) words[i] = OtpDictionary[OtpExtractBits(key, 11 * i, 11)];
    std::snprintf(output, kOtpResponseSize, "%s %s %s %s %s %s", words[0], words[1], words[2],
                  words[3], words[4], words[5]);
}

DWORD ComputeOtpResponse(const char* challenge, const char* passPhrase, char* output) {
    OtpChallenge parsed;
    if (!ParseOtpChallenge(challenge, parsed)) return 1;
    const AlgorithmRow& row = kAlgorithms[parsed.algorithm];
    if (row.lowerSeed) {
        for (char& c : parsed.seed) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }

    // Seed and pass phrase joined without a separator; never shorter than the 8 bytes the fold
    // writes back.
    const size_t passLength = passPhrase ? std::strlen(passPhrase) : 0;
    const size_t length = parsed.seed.size() + passLength;
    WipedBytes text(std::max<size_t>(length, 8));
    std::memcpy(text.bytes.data(), parsed.seed.data(), parsed.seed.size());
    if (passLength) std::memcpy(text.bytes.data() + parsed.seed.size(), passPhrase, passLength);

    row.fold(text.bytes.data(), length);
    WipedBytes key(9);
    std::memcpy(key.bytes.data(), text.bytes.data(), 8);
    for (unsigned n = 0; n < parsed.sequence; ++n) row.fold(key.bytes.data(), 8);
    key.bytes[8] = OtpChecksum(key.bytes.data());
    OtpToSixWords(key.bytes.data(), output);
    return 0;
}

bool FindOtpChallenge(const char* reply, std::string& challenge) {
    challenge.clear();
    if (!reply) return false;
    const char* otp = std::strstr(reply, "otp-");
    const char* skey = std::strstr(reply, "s/key");
    const char* start = otp && skey ? std::min(otp, skey) : (otp ? otp : skey);
    if (!start) return false;
    // The challenge ends at its third blank, or at the end of its line when the seed is last.
    const char* end = start;
    int blanks = 0;
    while (*end && *end != '\r' && *end != '\n') {
        if (*end == ' ' && ++blanks == 3) break;
        ++end;
    }
    challenge.assign(start, end);
    return true;
}
