/*
 * Computes a checksum or hash over data fed in pieces and gives it as upper-case hex text. The
 * type given to the constructor selects one algorithm, and every later step branches on it. Update
 * is called for each block in order, then FinalText once, as finishing an OpenSSL hash uses up its
 * context.
 */
#include "component/IntegrityDigest.h"

#include "component/Crc32.h"
namespace {

enum : LONG { kCrc = 0, kMd5 = 1, kSha1 = 2, kSha256 = 3, kSha512 = 4 };

}  // namespace

// Two digits per byte, high half first: the bytes 0x0A 0xFF give "0AFF". A length of 0 gives an
// empty string.
std::string UpperHex(const BYTE* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Only the chosen algorithm's state is set up. An unknown type is no failure here: FinalText has
// an empty text for it.
IntegrityDigest::IntegrityDigest(LONG type) : m_type(type) {
    switch (m_type) {
        case kCrc:
            m_crc = 0;
            break;
        case kMd5:
            m_failed = OpenSslFunctionTable.MD5_Init(&m_md5) != 1;
            break;
        case kSha1:
            m_failed = OpenSslFunctionTable.SHA1_Init(&m_sha1) != 1;
            break;
        case kSha256:
            m_sha256 = std::make_unique<CSHA256>();
            break;
        case kSha512:
            m_sha512 = std::make_unique<CSHA512>();
            break;
        default:
            break;
    }
}

IntegrityDigest::~IntegrityDigest() = default;

bool IntegrityDigest::Update(const BYTE* data, DWORD length) {
    // A failure sticks: after one failed step no more data is taken and FinalText gives no value.
    if (m_failed) return false;
    switch (m_type) {
        case kCrc:
            m_crc = Crc32Update(m_crc, data, length);
            return true;
        case kMd5:
            m_failed = OpenSslFunctionTable.MD5_Update(&m_md5, data, length) != 1;
            break;
        case kSha1:
            m_failed = OpenSslFunctionTable.SHA1_Update(&m_sha1, data, length) != 1;
            break;
        case kSha256:
            m_failed = !m_sha256->Update(data, static_cast<LONG>(length));
            break;
        case kSha512:
            m_failed = !m_sha512->Update(data, static_cast<LONG>(length));
            break;
        default:
            break;
    }
    return !m_failed;
}

// No value means the hash failed; an empty string means the type is unknown. Callers must keep the
// two apart.
std::optional<std::string> IntegrityDigest::FinalText() {
    if (m_failed) return std::nullopt;
    // Sized for SHA-512, the longest digest here, so each shorter one fits too.
    BYTE digest[CSHA512::kDigestLength] = {};
    switch (m_type) {
        case kCrc: {
            // High byte first whatever the machine's byte order, so 0xCBF43926 reads "CBF43926".
            const BYTE bytes[4] = {static_cast<BYTE>(m_crc >> 24), static_cast<BYTE>(m_crc >> 16),
                                   static_cast<BYTE>(m_crc >> 8), static_cast<BYTE>(m_crc)};
            return UpperHex(bytes, sizeof bytes);
        }
        case kMd5:
            if (OpenSslFunctionTable.MD5_Final(digest, &m_md5) != 1) return std::nullopt;
            return UpperHex(digest, MD5_DIGEST_LENGTH);
        case kSha1:
            if (OpenSslFunctionTable.SHA1_Final(digest, &m_sha1) != 1) return std::nullopt;
            return UpperHex(digest, SHA_DIGEST_LENGTH);
        case kSha256:
            if (!m_sha256->Final(digest)) return std::nullopt;
            return UpperHex(digest, CSHA256::kDigestLength);
        case kSha512:
            if (!m_sha512->Final(digest)) return std::nullopt;
            return UpperHex(digest, CSHA512::kDigestLength);
        default:
            return std::string();
    }
}
