/*
 * Turns a host-key blob into the BSTR shown to the host. The raw form widens the bytes directly,
 * while the hex and digest forms build ASCII text through ColonHex and convert it with
 * BstrFromUtf8. The caller owns the returned BSTR and must take null as failure.
 */
#include "ssh/ssh_fingerprint.h"

#include <vector>

#include "platform/codepage.h"
#include "ssh/openssl_owners.h"

std::string ColonHex(const BYTE* bytes, DWORD length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Three characters a byte is one more than needed: 0a ff gives "0a:ff", five characters with
    // six reserved.
    text.reserve(length * 3);
    for (DWORD i = 0; i < length; ++i) {
        if (i) text += ':';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

BSTR BstrFromUtf8(const std::string& text) {
    // Zero-length input makes MultiByteToWideChar return 0, which the check below takes as
    // failure, so empty text gets its empty BSTR here.
    if (text.empty()) return SysAllocStringLen(u"", 0);
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return nullptr;
    std::vector<WCHAR> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(n));
}

BSTR FormatFingerprint(int fingerprintAlg, const BYTE* blob, DWORD length) {
    const OpenSslFunctions& t = OpenSslFunctionTable;
    if (fingerprintAlg == fpRAW) {
        const std::u16string prefix = u"RAW ";
        std::vector<WCHAR> wide(prefix.begin(), prefix.end());
        for (DWORD i = 0; i < length; ++i) wide.push_back(static_cast<WCHAR>(blob[i]));
        return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    if (fingerprintAlg == fpHEX) return BstrFromUtf8("HEX " + ColonHex(blob, length));
    // SHA256 is set before the switch, so fpSHA256 and unknown values both keep it through the
    // default case.
    const char* label = "SHA256 ";
    const EVP_MD* md = t.EVP_sha256();
    switch (fingerprintAlg) {
        case fpMD5:
            label = "MD5 ";
            md = t.EVP_md5();
            break;
        case fpSHA1:
            label = "SHA1 ";
            md = t.EVP_sha1();
            break;
        case fpSHA512:
            label = "SHA512 ";
            md = t.EVP_sha512();
            break;
        default:
            break;
    }
    ScratchDigest digest;
    digest.length = DigestOf(md, blob, length, digest.bytes);
    // A length of 0 is the digest's failure sign; without this test the host would see a bare
    // label.
    if (digest.length == 0) return nullptr;
    return BstrFromUtf8(label + ColonHex(digest.bytes, digest.length));
}
