#include "listing/NameText.h"

#include <cstdint>
#include <cstring>

namespace {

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
    // A sequence cut off by the end of the text is invalid; testing this first keeps b() inside
    // the view.
    if (p + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(p + i) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b(p + i) & 0x3F);
    }
    // E0 80 80 yields 0, below the three-byte minimum 0x800, and ED A0 80 yields the surrogate
    // 0xD800; both are refused.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

}  // namespace

bool IsAscii(std::string_view s) {
    // Eight bytes at a time: every line of a listing is looked at.
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        any |= word;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080u) == 0;
}

std::u16string WidenAscii(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

std::u16string DecodeText(std::string_view bytes, bool utf8) {
    if (IsAscii(bytes)) return WidenAscii(bytes);
    return utf8 ? Utf8ToUtf16(bytes) : AnsiToUtf16(bytes);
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
