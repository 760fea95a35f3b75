// Public-key algorithms of the SSH client: server host keys and client keys. Each object parses
// and writes the SSH public-key blob, verifies and makes signature blobs, and compares keys.
#pragma once

#include "component/ByteBuffer.h"
#include "platform/wintypes.h"

// Compatibility flags of a peer: 2 makes a DSS signature the raw 40 bytes.
constexpr int kCompatRawDssSignature = 2;

// The abstract base of the public-key algorithms.
class cryptoKEX {
  public:
    cryptoKEX() = default;
    virtual ~cryptoKEX() = default;
    cryptoKEX(const cryptoKEX&) = delete;
    cryptoKEX& operator=(const cryptoKEX&) = delete;

    // 1 valid, 0 not valid, -1 malformed.
    virtual int Verify(const BYTE* signature, DWORD signatureLength, const BYTE* data,
                       DWORD dataLength, int compat);
    // The blob buffer, cleared and refilled with the public key; null when there is no key.
    virtual CByteBuffer* GetPublicKeyBlob();
    // Reads a public-key blob from the buffer's read position: 1 loaded, 0 refused.
    virtual int SetPublicKeyBlob(CByteBuffer& blob);
    // 0 with the signature blob in signature, -1 on failure.
    virtual int Sign(CByteBuffer::Block& signature, DWORD& signatureLength, const BYTE* data,
                     DWORD dataLength, int compat);
    // Same algorithm and same public values.
    virtual bool Equals(const cryptoKEX& other) const;

    const char* name = "";

  protected:
    // Hands a finished blob out as a heap block.
    static int TakeBlock(const CByteBuffer& from, CByteBuffer::Block& block, DWORD& length);
    // Reads an SSH string and tells whether it equals text.
    static bool ReadName(CByteBuffer& in, const char* text);

    CByteBuffer blob_;
};
