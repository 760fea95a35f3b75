// Decoding of listing bytes into UTF-16 texts.
#pragma once

#include <string>
#include <string_view>

// UTF-8, with U+FFFD for every byte that does not start a valid sequence.
std::u16string DecodeUtf8(std::string_view bytes);
// The ANSI code page (Windows-1252), in which every byte has a character.
std::u16string DecodeAnsi(std::string_view bytes);
inline std::u16string DecodeText(std::string_view bytes, bool utf8) {
    return utf8 ? DecodeUtf8(bytes) : DecodeAnsi(bytes);
}

enum class Utf8Evidence { AsciiOnly, ValidMultibyte, Invalid };
// Whether bytes are strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
Utf8Evidence ClassifyUtf8(std::string_view bytes);
