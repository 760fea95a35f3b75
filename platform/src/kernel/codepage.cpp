/*
 * Converts text between UTF-16, UTF-8 and Windows-1252, and folds case in Windows-1252 strings.
 * The Win32-style calls validate their arguments, build the whole result in a temporary string and
 * pass it to Deliver, which either counts or copies it. The std::string helpers share the same
 * character routines but replace bad input instead of failing. No state is kept here beyond the
 * constant table; failures of the Win32-style conversions go through the thread's last error.
 */
#include "platform/codepage.h"

#include <cstring>

#include "platform/kernel.h"
#include "platform/winerror.h"

namespace {

// Windows-1252 bytes 0x80-0x9F; the rest of the page is Latin-1.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t AnsiToWide(unsigned char b) {
    return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b);
}

// -1 when the character has no byte.
int WideToAnsi(char16_t c) {
    // These ranges have equal values in both encodings. Everything else is searched in the table,
    // so U+20AC at index 0 gives 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return -1;
}

// The ANSI, OEM and thread pages are all served as Windows-1252, matching what GetACP and GetOEMCP
// report.
bool IsAnsiPage(UINT cp) {
    return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_WINDOWS_1252;
}

// Decodes UTF-8, calling out(unit) per UTF-16 unit. Each maximal ill-formed subsequence
// becomes one U+FFFD. Returns false at the first invalid sequence when strict.
template <class Out>
bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, Out out) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out(char16_t(b));
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte,
        // which rejects overlong forms, surrogates and values above U+10FFFF without a check on
        // the finished code point.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            if (strict) return false;
            out(char16_t(0xFFFD));
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        for (; got < need && j < n; ++got, ++j) {
            unsigned char c = s[j];
            if (c < lo || c > hi) break;
            // The narrowed range applies only to the second byte; later ones take the full 80 to
            // BF.
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (got < need) {
            if (strict) return false;
            out(char16_t(0xFFFD));
            // Decoding resumes at the byte that broke the sequence, not after it. E2 82 41
            // therefore yields one U+FFFD followed by 'A'.
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 after the subtraction; its upper ten bits give D83D and its
            // lower ten DE00.
            cp -= 0x10000;
            out(char16_t(0xD800 + (cp >> 10)));
            out(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out(char16_t(cp));
        }
        i = j;
    }
    return true;
}

// Encodes UTF-16 as UTF-8 and calls out once per byte. In strict mode it returns false at the
// first lone surrogate, after earlier bytes have already been passed to out, so the caller must
// discard them.
template <class Out>
bool EncodeUtf8(const char16_t* s, size_t n, bool strict, Out out) {
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Joins the pair into one code point, the reverse of the split in DecodeUtf8; the
            // extra increment skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) return false;
            cp = 0xFFFD;  // a lone surrogate
        }
        if (cp < 0x80) {
            out(char(cp));
        } else if (cp < 0x800) {
            // For example, U+00E9 becomes C3 A9.
            out(char(0xC0 | (cp >> 6)));
            out(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // For example, U+20AC becomes E2 82 AC.
            out(char(0xE0 | (cp >> 12)));
            out(char(0x80 | ((cp >> 6) & 0x3F)));
            out(char(0x80 | (cp & 0x3F)));
        } else {
            out(char(0xF0 | (cp >> 18)));
            out(char(0x80 | ((cp >> 12) & 0x3F)));
            out(char(0x80 | ((cp >> 6) & 0x3F)));
            out(char(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// Writes what a conversion produced into the caller's buffer, or counts it.
template <class T>
int Deliver(const std::basic_string<T>& out, T* dst, int cap) {
    // The Win32 calls return an int, so a longer result could not be reported.
    if (out.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A capacity of zero asks for the required size; dst is not touched and may be null.
    if (cap == 0) return int(out.size());
    // A short buffer receives nothing at all, not a truncated result. No terminator is added here
    // either: one is present only if the input conversion included it.
    if (size_t(cap) < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dst, out.data(), out.size() * sizeof(T));
    return int(out.size());
}

}  // namespace

UINT GetACP() {
    return CP_WINDOWS_1252;
}
UINT GetOEMCP() {
    return CP_WINDOWS_1252;
}

int MultiByteToWideChar(UINT cp, DWORD flags, LPCCH src, int cb, LPWSTR dst, int cch) {
    // Zero length is an error, and -1 is the only negative length allowed, meaning a
    // null-terminated source.
    if (!src || cb == 0 || cb < -1 || cch < 0 || (cch > 0 && !dst) ||
        (!IsAnsiPage(cp) && cp != CP_UTF8)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted as well and counts in the result: "abc" returns 4.
    size_t n = cb == -1 ? std::strlen(src) + 1 : size_t(cb);
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    std::u16string out;
    // n units are enough, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(n);
    if (cp == CP_UTF8) {
        if (!DecodeUtf8(s, n, (flags & MB_ERR_INVALID_CHARS) != 0,
                        [&](char16_t c) { out.push_back(c); })) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        for (size_t i = 0; i < n; ++i) out.push_back(AnsiToWide(s[i]));
    }
    return Deliver(out, dst, cch);
}

int WideCharToMultiByte(UINT cp, DWORD flags, LPCWCH src, int cch, LPSTR dst, int cb,
                        LPCCH defaultChar, LPBOOL usedDefault) {
    // The replacement character and its report exist only for ANSI pages, so passing either with
    // UTF-8 is rejected.
    if (!src || cch == 0 || cch < -1 || cb < 0 || (cb > 0 && !dst) ||
        (!IsAnsiPage(cp) && cp != CP_UTF8) || (cp == CP_UTF8 && (defaultChar || usedDefault))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (cch == -1) {
        while (src[n]) ++n;
        ++n;
    } else {
        n = size_t(cch);
    }
    std::string out;
    out.reserve(n);
    if (cp == CP_UTF8) {
        if (!EncodeUtf8(src, n, (flags & WC_ERR_INVALID_CHARS) != 0,
                        [&](char c) { out.push_back(c); })) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        const char fallback = defaultChar ? *defaultChar : '?';
        bool used = false;
        for (size_t i = 0; i < n; ++i) {
            int b = WideToAnsi(src[i]);
            if (b < 0) {
                used = true;
                out.push_back(fallback);
            } else {
                out.push_back(char(b));
            }
        }
        // This is set before delivery, so a size query or a call with a short buffer also learns
        // whether characters were replaced.
        if (usedDefault) *usedDefault = used ? TRUE : FALSE;
    }
    return Deliver(out, dst, cb);
}

namespace {

unsigned char LowerAnsi(unsigned char c) {
    // D7 is the multiplication sign, which sits among the capital letters but has no lower case.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 0x10;
    // This pair lies outside the regular offsets: 9F is Ÿ and FF is ÿ.
    if (c == 0x9F) return 0xFF;
    return c;
}

unsigned char UpperAnsi(unsigned char c) {
    // F7 is the division sign and stays as it is. DF lies below the range and is unchanged too, as
    // its capital has no byte in this page.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
    if (c == 0x9A || c == 0x9C || c == 0x9E) return c - 0x10;
    if (c == 0xFF) return 0x9F;
    return c;
}

}  // namespace

// Works on exactly n bytes and does not stop at a terminator.
DWORD CharLowerBuffA(LPSTR s, DWORD n) {
    if (!s) return 0;
    for (DWORD i = 0; i < n; ++i) s[i] = char(LowerAnsi(static_cast<unsigned char>(s[i])));
    return n;
}

DWORD CharUpperBuffA(LPSTR s, DWORD n) {
    if (!s) return 0;
    for (DWORD i = 0; i < n; ++i) s[i] = char(UpperAnsi(static_cast<unsigned char>(s[i])));
    return n;
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    // Null sorts before any string, and two nulls compare equal.
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    for (;; ++a, ++b) {
        int x = LowerAnsi(static_cast<unsigned char>(*a));
        int y = LowerAnsi(static_cast<unsigned char>(*b));
        // The order is that of the lowercased byte values, not a linguistic one: '_' (5F) comes
        // before 'A', which is compared as 61.
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    // Non-strict decoding cannot fail, so the result is ignored.
    DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), false,
               [&](char16_t c) { out.push_back(c); });
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    EncodeUtf8(utf16.data(), utf16.size(), false, [&](char c) { out.push_back(c); });
    return out;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
    std::u16string out;
    out.reserve(ansi.size());
    for (char c : ansi) out.push_back(AnsiToWide(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16, bool* usedDefault) {
    std::string out;
    out.reserve(utf16.size());
    bool used = false;
    for (char16_t c : utf16) {
        int b = WideToAnsi(c);
        // Collects whether any character had no byte, since a '?' in the output may also come from
        // the input.
        used |= b < 0;
        out.push_back(b < 0 ? '?' : char(b));
    }
    if (usedDefault) *usedDefault = used;
    return out;
}
