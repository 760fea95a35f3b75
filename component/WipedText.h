// A narrow copy of a secret (a password, credentials on their way to a proxy) whose bytes are
// zeroed before its memory is given back, also when it grows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class WipedText {
  public:
    WipedText() = default;
    explicit WipedText(const char* text) { Assign(text); }
    // Takes the text over and wipes the string it came in.
    explicit WipedText(std::string&& text);
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { Clear(); }

    void Assign(const char* text);
    void Append(const char* bytes, std::size_t length);
    void Clear();

    const char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    std::string_view View() const { return {m_bytes.data(), m_bytes.size()}; }

  private:
    std::vector<char> m_bytes;
};
