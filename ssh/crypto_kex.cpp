/*
 * Supplies the refusing defaults of the key interface, so an algorithm that overrides nothing
 * verifies, signs and loads nothing, plus two helpers for reading and handing out blobs.
 */
#include "ssh/crypto_kex.h"

#include <cstring>

int cryptoKEX::Verify(const BYTE*, DWORD, const BYTE*, DWORD, int) {
    return 0;
}
CByteBuffer* cryptoKEX::GetPublicKeyBlob() {
    return nullptr;
}
int cryptoKEX::SetPublicKeyBlob(CByteBuffer&) {
    return 0;
}
int cryptoKEX::Sign(CByteBuffer::Block&, DWORD&, const BYTE*, DWORD, int) {
    return -1;
}
bool cryptoKEX::Equals(const cryptoKEX&) const {
    return false;
}

int cryptoKEX::TakeBlock(const CByteBuffer& from, CByteBuffer::Block& block, DWORD& length) {
    length = from.GetLength();
    // The extra byte holds a terminating zero that length does not count: a 55-byte blob takes 56.
    block.reset(static_cast<BYTE*>(std::malloc(length + 1)));
    if (!block) return -1;
    std::memcpy(block.get(), from.GetData(), length);
    block[length] = 0;
    return 0;
}

bool cryptoKEX::ReadName(CByteBuffer& in, const char* text) {
    DWORD length = 0;
    CByteBuffer::Block got = in.GetString(&length);
    // Comparing lengths first keeps memcmp within both strings. The string is consumed even when
    // it differs.
    return got && length == std::strlen(text) && std::memcmp(got.get(), text, length) == 0;
}
