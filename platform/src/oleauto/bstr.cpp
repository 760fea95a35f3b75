/*
 * Allocates, replaces and frees length-prefixed strings whose pointer addresses the text, just
 * past the stored byte count. Lengths are read from that prefix, so text may hold embedded zero
 * characters. Pointers passed to SysFreeString or the length functions must come from AllocBytes,
 * because those functions step back over the prefix.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

// Prefix (byte length) + bytes + a 16-bit NUL. Returns the text pointer.
BSTR AllocBytes(const void* src, size_t bytes) {
    if (bytes > 0x7FFFFFF0u) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + bytes + 2));
    if (!block) return nullptr;
    DWORD len = DWORD(bytes);
    std::memcpy(block, &len, sizeof len);
    unsigned char* text = block + sizeof(DWORD);
    // With a null src the text bytes stay uninitialised for the caller to fill; the terminator is
    // written either way.
    if (src) std::memcpy(text, src, bytes);
    text[bytes] = 0;
    text[bytes + 1] = 0;
    return reinterpret_cast<BSTR>(text);
}

size_t Length(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    return AllocBytes(psz, Length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT ui) {
    return AllocBytes(pch, size_t(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
    return AllocBytes(psz, len);
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) return FALSE;
    BSTR fresh = SysAllocString(psz);
    // A null psz is a valid request that stores a null BSTR, so a null result is a failure only
    // when psz was given.
    if (psz && !fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);  // before the free: psz may point into *pbstr
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - sizeof(DWORD));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    DWORD len;
    std::memcpy(&len, reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD), sizeof len);
    return len;
}

UINT SysStringLen(BSTR pbstr) {
    // An odd byte length rounds down: 5 bytes count as 2 two-byte characters.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
