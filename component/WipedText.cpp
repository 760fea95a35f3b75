/*
 * Holds secret bytes in a vector and overwrites them before they are dropped, whether by Clear, a
 * new Assign, growth or destruction.
 */
#include "component/WipedText.h"

#include <algorithm>
#include <cstring>

#include "platform/windows.h"

WipedText::WipedText(std::string&& text) {
    Append(text.data(), text.size());
    if (!text.empty()) SecureZeroMemory(text.data(), text.size());
}

void WipedText::Assign(const char* text) {
    Clear();
    if (text) Append(text, std::strlen(text));
}

void WipedText::Append(const char* bytes, std::size_t length) {
    if (m_bytes.size() + length > m_bytes.capacity()) {
        // Grown by hand so that no copy of the secret is left behind unwiped.
        std::vector<char> larger;
        larger.reserve(std::max(m_bytes.capacity() * 2, m_bytes.size() + length));
        larger.assign(m_bytes.begin(), m_bytes.end());
        Clear();
        m_bytes.swap(larger);
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
}

void WipedText::Clear() {
    // clear() only sets the size to 0 and keeps the buffer, so the bytes must be zeroed while
    // size() still covers them.
    if (!m_bytes.empty()) SecureZeroMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}
