#include "listing/NameText.h"

namespace {

// Windows-1252 0x80-0x9F; the five bytes it leaves unassigned map to the C1 controls.
constexpr char16_t kAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Length of the valid sequence at p and its code point, or 0 when it is not valid.
std::size_t ReadUtf8(std::string_view s, std::size_t p, char32_t* cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned c = b(p);
    std::size_t n;
    char32_t v, min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, v = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, v = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (p + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(p + i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(p + i) & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp;
        const std::size_t n = ReadUtf8(s, p, &cp);
        if (n == 0) {
            out.push_back(u'\uFFFD');
            ++p;
            continue;
        }
        p += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u16string DecodeAnsi(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out[i] = (c >= 0x80 && c < 0xA0) ? kAnsiHigh[c - 0x80] : static_cast<char16_t>(c);
    }
    return out;
}

Utf8Evidence ClassifyUtf8(std::string_view s) {
    bool multibyte = false;
    for (std::size_t p = 0; p < s.size();) {
        char32_t cp;
        const std::size_t n = ReadUtf8(s, p, &cp);
        if (n == 0) return Utf8Evidence::Invalid;
        multibyte |= n > 1;
        p += n;
    }
    return multibyte ? Utf8Evidence::ValidMultibyte : Utf8Evidence::AsciiOnly;
}
