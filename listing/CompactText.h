// A text field of a listing item kept in as little room as it needs: texts of ASCII
// characters (permissions, most owners and groups) one byte per character, so the short
// ones fit inside the field without a heap block; any other text as its UTF-16 units.
#pragma once

#include <string>
#include <string_view>

class CompactText {
  public:
    CompactText() = default;
    explicit CompactText(std::u16string_view text) { Assign(text); }

    void Assign(std::u16string_view text);
    std::u16string Text() const;
    bool empty() const { return bytes_.empty(); }

  private:
    // Marks the UTF-16 form; an ASCII text never begins with it.
    static constexpr char kWide = '\xff';
    std::string bytes_;
};
