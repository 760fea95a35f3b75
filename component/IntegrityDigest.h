// The running checksum of one local byte range, chosen by IntegrityCheckEnum: CRC-32, MD5,
// SHA-1, SHA-256 or SHA-512, fed piece by piece and ending as upper-case hexadecimal text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ftp/Sha2.h"
#include "net/openssl_functions.h"
#include "platform/wintypes.h"

class IntegrityDigest {
  public:
    explicit IntegrityDigest(LONG type);
    ~IntegrityDigest();
    IntegrityDigest(const IntegrityDigest&) = delete;
    IntegrityDigest& operator=(const IntegrityDigest&) = delete;

    // False when the library failed; the digest is then unusable.
    bool Update(const BYTE* data, DWORD length);
    // The text: 8 digits for CRC-32, two per digest byte otherwise, empty for a type outside
    // the table; none when the library failed.
    std::optional<std::string> FinalText();

  private:
    LONG m_type;
    bool m_failed = false;
    uint32_t m_crc = 0;
    MD5_CTX m_md5{};
    SHA_CTX m_sha1{};
    std::unique_ptr<CSHA256> m_sha256;
    std::unique_ptr<CSHA512> m_sha512;
};

// Upper-case hexadecimal, high half of each byte first.
std::string UpperHex(const BYTE* bytes, size_t length);
