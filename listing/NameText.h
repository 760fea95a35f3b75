// Decoding of listing bytes into UTF-16 texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/codepage.h"

// UTF-8 (invalid bytes become U+FFFD) or the ANSI code page (every byte has a character).
// ASCII, what listings mostly hold, reads the same in both and is widened directly.
std::u16string DecodeText(std::string_view bytes, bool utf8);
bool IsAscii(std::string_view bytes);
std::u16string WidenAscii(std::string_view bytes);

enum class Utf8Evidence { AsciiOnly, ValidMultibyte, Invalid };
// Whether bytes are strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
Utf8Evidence ClassifyUtf8(std::string_view bytes);
