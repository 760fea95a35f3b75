#include "listing/CompactText.h"

#include <cstring>

void CompactText::Assign(std::u16string_view text) {
    bool ascii = true;
    for (char16_t c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        bytes_.assign(text.begin(), text.end());
        return;
    }
    bytes_.resize(1 + text.size() * sizeof(char16_t));
    bytes_[0] = kWide;
    std::memcpy(bytes_.data() + 1, text.data(), text.size() * sizeof(char16_t));
}

std::u16string CompactText::Text() const {
    if (bytes_.empty() || bytes_[0] != kWide) return {bytes_.begin(), bytes_.end()};
    std::u16string text((bytes_.size() - 1) / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes_.data() + 1, text.size() * sizeof(char16_t));
    return text;
}
