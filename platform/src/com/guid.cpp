/*
 * Converts GUIDs to and from their braced text form and supplies the task allocator that returned
 * strings come from. FormatGuid and ParseGuid do the work on narrow text, and the COM functions
 * around them add UTF-16, buffer rules and HRESULTs. CLSIDFromString also accepts a ProgID, which
 * it looks up through CLSIDFromProgID.
 */
#include "platform/guid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comruntime.h"

std::string FormatGuid(REFGUID g) {
    // The text is 38 characters and a terminator, 39 bytes in all.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller must ensure that pos + digits lies within s. *out is written only on success, and
// "1A" gives 1 * 16 + 10 = 26.
bool ReadHex(std::string_view s, size_t pos, size_t digits, std::uint64_t* out) {
    std::uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        int h = HexValue(s[pos + i]);
        if (h < 0) return false;
        v = (v << 4) | unsigned(h);
    }
    *out = v;
    return true;
}

// Gives exactly one char per UTF-16 unit, so the length check in ParseGuid still applies to the
// original text. s must not be null.
std::string Narrow(LPCOLESTR s) {
    std::string out;
    for (; *s; ++s) out.push_back(*s < 0x80 ? char(*s) : '\x01');  // non-ASCII never parses
    return out;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view s) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' ||
        s[19] != '-' || s[24] != '-')
        return std::nullopt;
    GUID g{};
    std::uint64_t v;
    if (!ReadHex(s, 1, 8, &v)) return std::nullopt;
    g.Data1 = DWORD(v);
    if (!ReadHex(s, 10, 4, &v)) return std::nullopt;
    g.Data2 = WORD(v);
    if (!ReadHex(s, 15, 4, &v)) return std::nullopt;
    g.Data3 = WORD(v);
    // Where each byte's two digits start. The step from 22 to 25 skips the dash at 24.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(s, kBytePos[i], 2, &v)) return std::nullopt;
        g.Data4[i] = BYTE(v);
    }
    return g;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, which callers would take for lack of memory, so at least one byte
    // is requested.
    return std::malloc(cb ? cb : 1);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // A size of zero shrinks the block to one byte, as realloc with zero could free it. A null pv
    // allocates a new block.
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // 39 is the 38 characters plus the terminator, and the returned count includes it too. A
    // smaller buffer is left untouched.
    if (!lpsz || cchMax < 39) return 0;
    std::string s = FormatGuid(rguid);
    for (size_t i = 0; i < s.size(); ++i) lpsz[i] = OLECHAR(s[i]);
    lpsz[s.size()] = 0;
    return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) {
    return StringFromCLSID(riid, lplpsz);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    // Only null means IID_NULL here. An empty string goes to the parser and fails, unlike in
    // CLSIDFromString.
    if (!lpsz) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    auto g = ParseGuid(Narrow(lpsz));
    if (!g) return E_INVALIDARG;
    *lpiid = *g;
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz || !*lpsz) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // The opening brace decides: text that starts with one must parse as a GUID and is not retried
    // as a ProgID.
    if (lpsz[0] == u'{') {
        auto g = ParseGuid(Narrow(lpsz));
        if (!g) return CO_E_CLASSSTRING;
        *pclsid = *g;
        return S_OK;
    }
    HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
    // Lookup failures, registry errors included, are folded into one code for the caller.
    return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
}
