#include "component/ByteBuffer.h"

#include <string.h>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Room grows by at least the request plus this much, and at least doubles, so that a queue
// drained from the front grows rarely and a buffer that only fills is copied a bounded number
// of times per byte: its cost stays linear.
constexpr std::uint64_t kGrowthStep = 32768;

void Wipe(void* p, std::size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

}  // namespace

CByteBuffer::CByteBuffer(DWORD capacity) {
    // With no capacity, or when malloc fails, the buffer stays valid with m_capacity 0, and the
    // next append tries to allocate.
    if (capacity == 0) return;
    m_data = static_cast<BYTE*>(std::malloc(capacity));
    if (m_data == nullptr) return;
    m_capacity = capacity;
    m_data[0] = 0;
}

CByteBuffer::~CByteBuffer() {
    Release();
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_capacity(other.m_capacity),
      m_data(other.m_data),
      m_read(other.m_read),
      m_write(other.m_write) {
    // The source ends up like a buffer of capacity 0: its destructor frees nothing and it can be
    // filled again.
    other.m_capacity = other.m_read = other.m_write = 0;
    other.m_data = nullptr;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        m_capacity = other.m_capacity;
        m_data = other.m_data;
        m_read = other.m_read;
        m_write = other.m_write;
        other.m_capacity = other.m_read = other.m_write = 0;
        other.m_data = nullptr;
    }
    return *this;
}

void CByteBuffer::Release() {
    Wipe(m_data, m_capacity);
    std::free(m_data);
    m_data = nullptr;
    m_capacity = m_read = m_write = 0;
}

// Like realloc, but the old block is wiped before it goes back to the heap.
bool CByteBuffer::Grow(DWORD newCapacity) {
    auto* block = static_cast<BYTE*>(std::malloc(newCapacity));
    if (block == nullptr) return false;
    // Bytes already read are copied too, so m_read and m_write stay valid unchanged; newCapacity
    // must be at least m_write.
    if (m_write != 0) std::memcpy(block, m_data, m_write);
    Wipe(m_data, m_capacity);
    std::free(m_data);
    m_data = block;
    m_capacity = newCapacity;
    return true;
}

BYTE* CByteBuffer::AppendSpace(BYTE** out, DWORD n) {
    if (out != nullptr) *out = nullptr;
    BYTE* space = MakeRoom(n, UINT32_MAX);
    if (out != nullptr) *out = space;
    return space;
}

BYTE* CByteBuffer::MakeRoom(DWORD n, DWORD growthLimit) {
    if (m_read == m_write) m_read = m_write = 0;
    // Room for n bytes and one more must stay addressable in 32 bits; refuse before growing.
    if (std::uint64_t(m_write) + n + 1 > UINT32_MAX) return nullptr;
    while (std::uint64_t(m_write) + n >= m_capacity) {
        if (m_read > m_capacity / 2) {
            std::memmove(m_data, m_data + m_read, m_write - m_read);
            m_write -= m_read;
            m_read = 0;
            continue;
        }
        const std::uint64_t needed = std::uint64_t(m_capacity) + n + kGrowthStep;
        if (needed > UINT32_MAX) return nullptr;
        // Doubling stops at the 32-bit end; the request itself still decides there.
        const std::uint64_t doubled =
            std::min<std::uint64_t>(2 * std::uint64_t(m_capacity), UINT32_MAX);
        // Near its limit the room grows only to the limit, or to what the request needs.
        const std::uint64_t least = std::uint64_t(m_write) + n + 1;
        const std::uint64_t room =
            std::max(least, std::min<std::uint64_t>(std::max(needed, doubled), growthLimit));
        if (!Grow(static_cast<DWORD>(room))) return nullptr;
    }
    BYTE* space = m_data + m_write;
    m_write += n;
    return space;
}

bool CByteBuffer::Append(const void* data, DWORD n) {
    return AppendWithin(data, n, UINT32_MAX);
}

bool CByteBuffer::AppendWithin(const void* data, DWORD n, DWORD growthLimit) {
    if (n == UINT32_MAX) return false;
    BYTE* space = MakeRoom(n + 1, growthLimit);
    if (space == nullptr) return false;
    if (n != 0) std::memcpy(space, data, n);
    space[n] = 0;
    --m_write;
    return true;
}

bool CByteBuffer::AppendCStr(const char* text) {
    const std::size_t n = std::strlen(text);
    if (n >= UINT32_MAX) return false;
    return Append(text, static_cast<DWORD>(n));
}

bool CByteBuffer::PutInt(DWORD value) {
    const BYTE bytes[4] = {BYTE(value >> 24), BYTE(value >> 16), BYTE(value >> 8), BYTE(value)};
    return Append(bytes, sizeof bytes);
}

bool CByteBuffer::PutChar(BYTE value) {
    return Append(&value, 1);
}

bool CByteBuffer::PutString(const void* data, DWORD n) {
    // Reserve the whole string first so that a failure leaves no dangling length word.
    if (n > UINT32_MAX - 5) return false;
    // Four length bytes, the body and a closing zero: for "abc" 8 bytes are reserved, the length
    // word is 3, and the content grows by 7 once the zero is stepped back over.
    BYTE* space = AppendSpace(n + 5);
    if (space == nullptr) return false;
    space[0] = BYTE(n >> 24);
    space[1] = BYTE(n >> 16);
    space[2] = BYTE(n >> 8);
    space[3] = BYTE(n);
    if (n != 0) std::memcpy(space + 4, data, n);
    space[4 + n] = 0;
    --m_write;
    return true;
}

bool CByteBuffer::PutCString(const char* text) {
    const std::size_t n = std::strlen(text);
    if (n >= UINT32_MAX) return false;
    return PutString(text, static_cast<DWORD>(n));
}

bool CByteBuffer::GetBytes(void* destination, DWORD n) {
    if (GetLength() < n) return false;
    if (n != 0) std::memcpy(destination, m_data + m_read, n);
    m_read += n;
    return true;
}

bool CByteBuffer::Consume(DWORD n) {
    if (GetLength() < n) return false;
    m_read += n;
    return true;
}

bool CByteBuffer::ConsumeEnd(DWORD n) {
    if (GetLength() < n) return false;
    m_write -= n;
    if (m_data != nullptr) m_data[m_write] = 0;  // the content stays a text
    return true;
}

BYTE CByteBuffer::GetChar() {
    // An empty buffer and a stored zero byte both give 0, so check GetLength first where the
    // difference matters.
    if (GetLength() < 1) return 0;
    return m_data[m_read++];
}

DWORD CByteBuffer::PeekInt() const {
    if (GetLength() < 4) return 0;
    const BYTE* p = m_data + m_read;
    // Each byte is widened before its shift; as a signed int, a first byte of 0x80 or more would
    // not fit after shifting by 24.
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

bool CByteBuffer::TryGetInt(DWORD& value) {
    if (GetLength() < 4) return false;
    value = PeekInt();
    m_read += 4;
    return true;
}

DWORD CByteBuffer::GetInt() {
    DWORD value = 0;
    TryGetInt(value);
    return value;
}

// length is written only on success. If the word says 5 and only 3 body bytes are there, all 7
// bytes stay for a later call.
CByteBuffer::Block CByteBuffer::GetString(DWORD* length) {
    if (GetLength() < 4) return nullptr;
    const DWORD n = PeekInt();
    if (n > kMaxSshString) {
        m_read += 4;
        return nullptr;
    }
    // A body that is not all there yet stays where it is, length word included.
    if (GetLength() - 4 < n) return nullptr;
    Block block(static_cast<BYTE*>(std::malloc(std::size_t(n) + 5)));
    if (!block) return nullptr;
    m_read += 4;
    std::memcpy(block.get(), m_data + m_read, n);
    block[n] = 0;
    m_read += n;
    if (length != nullptr) *length = n;
    return block;
}

bool CByteBuffer::HasLine() const {
    return GetLength() != 0 && std::memchr(m_data + m_read, '\n', GetLength()) != nullptr;
}

// The line is cut in place and the pointer refers to the buffer itself. For "OK\r\n", n is 3,
// m_read moves by 4, both end bytes become zero and length is 2.
char* CByteBuffer::GetLine(DWORD* length) {
    if (GetLength() == 0) return nullptr;
    BYTE* start = m_data + m_read;
    auto* lf = static_cast<BYTE*>(std::memchr(start, '\n', GetLength()));
    if (lf == nullptr) return nullptr;
    DWORD n = static_cast<DWORD>(lf - start);
    m_read += n + 1;
    *lf = 0;
    // The test for n keeps an empty line from looking at the byte before its start.
    if (n != 0 && start[n - 1] == '\r') start[--n] = 0;
    if (length != nullptr) *length = n;
    return reinterpret_cast<char*>(start);
}
