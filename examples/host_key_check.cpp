#include "examples/host_key_check.h"

namespace sample {

namespace {

constexpr std::string_view kBase64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "xx:xx:...:xx", exactly 32 pairs.
std::optional<Sha256Digest> FromColonHex(std::string_view text) {
    Sha256Digest digest{};
    if (text.size() != digest.size() * 3 - 1) return std::nullopt;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(text[i * 3]), low = HexValue(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i + 1 < digest.size() && text[i * 3 + 2] != ':') return std::nullopt;
        digest[i] = uint8_t(high << 4 | low);
    }
    return digest;
}

// 43 base64 digits (OpenSSH leaves out the padding; one '=' is taken too), in their canonical
// form: the two bits past the digest must be zero.
std::optional<Sha256Digest> FromBase64(std::string_view text) {
    if (text.size() == 44 && text.back() == '=') text.remove_suffix(1);
    if (text.size() != 43) return std::nullopt;
    Sha256Digest digest{};
    unsigned value = 0;
    int bits = 0;
    size_t out = 0;
    for (char c : text) {
        const size_t d = kBase64Digits.find(c);
        if (d == std::string_view::npos) return std::nullopt;
        value = (value << 6 | unsigned(d)) & 0xFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out < digest.size()) digest[out++] = uint8_t(value >> bits);
        }
    }
    if (out != digest.size() || (value & ((1u << bits) - 1)) != 0) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<Sha256Digest> ParseSha256Fingerprint(std::string_view text) {
    if (text.starts_with("SHA256 ")) return FromColonHex(text.substr(7));
    if (text.starts_with("SHA256:")) return FromBase64(text.substr(7));
    return std::nullopt;
}

std::string OpenSshFingerprint(const Sha256Digest& digest) {
    std::string out = "SHA256:";
    unsigned value = 0;
    int bits = 0;
    for (uint8_t byte : digest) {
        value = (value << 8 | byte) & 0xFFFF;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kBase64Digits[(value >> bits) & 63];
        }
    }
    if (bits > 0) out += kBase64Digits[(value << (6 - bits)) & 63];
    return out;
}

HostKeyVerdict HostKeyCheck::Judge(std::string_view fingerprint) {
    if (m_accepted) {
        if (*m_accepted == fingerprint) return {true, "the key accepted at the logon"};
        return {false, "refused: not the key accepted at the logon"};
    }
    const std::optional<Sha256Digest> shown = ParseSha256Fingerprint(fingerprint);
    HostKeyVerdict verdict;
    if (!shown) {
        verdict.reason = "refused: the component showed no SHA-256 fingerprint";
    } else if (m_policy.expected) {
        verdict.accept = *shown == *m_policy.expected;
        verdict.reason = verdict.accept ? "matches --hostkey"
                                        : "refused: not the fingerprint given with --hostkey";
    } else if (m_policy.acceptAny) {
        verdict = {true, "accepted unchecked, as told by --accept-hostkey"};
    } else {
        verdict.reason =
            "refused: unknown host key (check it with the server's owner, then give it with "
            "--hostkey)";
    }
    if (verdict.accept) m_accepted = std::string(fingerprint);
    return verdict;
}

}  // namespace sample
