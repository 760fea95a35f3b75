// SHA-256 and SHA-512 as LocalCRC feeds them: construct, Update with each piece, Final once.
// The compression runs in the TLS library (through OpenSslFunctionTable), which picks the
// processor's SHA and vector instructions where they exist.
#pragma once

#include "net/openssl_functions.h"
#include "platform/wintypes.h"

class MySHA {
  public:
    // Adds length bytes (any count, 0 included) to the message; false when the library failed.
    virtual bool Update(const BYTE* data, LONG length) = 0;
    // Writes the digest (DigestLength() bytes) into digest; the object is then spent. False when
    // the library failed: digest is then left unwritten.
    virtual bool Final(BYTE* digest) = 0;

  protected:
    // Objects are deleted through their own class, never through this one.
    MySHA() = default;
    ~MySHA() = default;
    MySHA(const MySHA&) = delete;
    MySHA& operator=(const MySHA&) = delete;
};

// One message digest over a library digest; the two classes differ only in the algorithm.
class LibrarySha : public MySHA {
  public:
    bool Update(const BYTE* data, LONG length) override;
    bool Final(BYTE* digest) override;

  protected:
    explicit LibrarySha(const EVP_MD* md);
    ~LibrarySha();

  private:
    EVP_MD_CTX* m_context = nullptr;
    bool m_failed = false;
};

class CSHA256 final : public LibrarySha {
  public:
    static constexpr int kDigestLength = 32;
    CSHA256();
};

class CSHA512 final : public LibrarySha {
  public:
    static constexpr int kDigestLength = 64;
    CSHA512();
};
