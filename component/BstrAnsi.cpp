/*
 * Keeps a text as a BSTR and converts it on request into one heap-held narrow copy, which the ANSI
 * and UTF-8 getters share. Each new conversion frees the previous copy, so a pointer from an
 * earlier getter call is dead after it. Scrambled values are rotated as UTF-8 bytes before they
 * become a BSTR and rotated back only in the narrow copy, so the BSTR itself stays scrambled.
 */
#include "component/BstrAnsi.h"

#include <string.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "component/ByteBuffer.h"
#include "component/ScrambleSettings.h"

namespace {

// What a conversion without characters returns: shared, never written, never freed.
const char kEmptyText[1] = {0};

// A shift that is a multiple of the range maps each character to itself, and the scrambled text
// would equal the plain one.
static_assert(kScrambleLetterShift % 26 != 0, "the letter rotation must move letters");
static_assert(kScrambleDigitShift % 10 != 0, "the digit rotation must move digits");

constexpr int kLetterShift = kScrambleLetterShift % 26;
constexpr int kDigitShift = kScrambleDigitShift % 10;

BSTR CopyOrThrow(const OLECHAR* text, UINT length) {
    BSTR copy = SysAllocStringLen(text, length);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// Works on the offset from base and wraps at range: with a shift of 3, 'y' has offset 24, (24 + 3)
// % 26 is 1, and the result is 'b'.
BYTE Rotate(BYTE c, BYTE base, int range, int shift) {
    return BYTE(base + (c - base + shift) % range);
}

}  // namespace

BYTE RotateLetter(BYTE c, BYTE base) {
    return Rotate(c, base, 26, kLetterShift);
}
BYTE RotateDigit(BYTE c, BYTE base) {
    return Rotate(c, base, 10, kDigitShift);
}

BYTE RotateChar(BYTE c) {
    if (c >= 'a' && c <= 'z') return RotateLetter(c, 'a');
    if (c >= 'A' && c <= 'Z') return RotateLetter(c, 'A');
    if (c >= '0' && c <= '9') return RotateDigit(c, '0');
    return c;
}

BYTE UnrotateChar(BYTE c) {
    // Turning on by the rest of the range completes a full circle, which undoes the first rotation
    // without a negative operand for %.
    if (c >= 'a' && c <= 'z') return Rotate(c, 'a', 26, 26 - kLetterShift);
    if (c >= 'A' && c <= 'Z') return Rotate(c, 'A', 26, 26 - kLetterShift);
    if (c >= '0' && c <= '9') return Rotate(c, '0', 10, 10 - kDigitShift);
    return c;
}

CBstrAnsi::CBstrAnsi(const OLECHAR* text)
    : m_text(CopyOrThrow(text, text ? UINT(std::char_traits<OLECHAR>::length(text)) : 0)) {}

CBstrAnsi::CBstrAnsi(const char* text) {
    if (text == nullptr) return;
    // The -1 makes the count include the terminator: "abc" gives 4. SysAllocStringLen adds room
    // for a terminator itself, so it is asked for n - 1 characters and the second call may still
    // write n.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return;
    BSTR converted = SysAllocStringLen(nullptr, UINT(n - 1));
    if (converted == nullptr) return;
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, converted, n) != n) {
        SysFreeString(converted);
        return;
    }
    m_text = converted;
}

CBstrAnsi::CBstrAnsi(const CBstrAnsi& other) : m_text(CopyOrThrow(other.m_text, other.Length())) {}

// Unlike the copy constructor, this keeps a null source null.
CBstrAnsi& CBstrAnsi::operator=(const CBstrAnsi& other) {
    if (this != &other) Set(other.m_text, other.Length());
    return *this;
}

CBstrAnsi::~CBstrAnsi() {
    FreeNarrow();
    SysFreeString(m_text);
}

void CBstrAnsi::Set(const OLECHAR* text) {
    Set(text, text ? UINT(std::char_traits<OLECHAR>::length(text)) : 0);
}

void CBstrAnsi::Set(const OLECHAR* text, UINT length) {
    // The copy is made before the old text is freed, so a failed allocation leaves the value
    // unchanged and text may point into the current BSTR.
    BSTR copy = text ? CopyOrThrow(text, length) : nullptr;
    SysFreeString(m_text);
    m_text = copy;
}

void CBstrAnsi::Attach(BSTR text) {
    SysFreeString(m_text);
    m_text = text;
}

BSTR CBstrAnsi::Detach() {
    BSTR text = m_text;
    m_text = nullptr;
    return text;
}

BSTR CBstrAnsi::Copy() const {
    // Running out of memory gives null here, not an exception.
    return m_text ? SysAllocStringLen(m_text, Length()) : nullptr;
}

// Narrow copies may hold a plain password: they are wiped before their memory goes back.
void CBstrAnsi::FreeNarrow() {
    // A plain memset before free may be optimised away; explicit_bzero is not. The size includes
    // the terminator.
    if (m_narrow != nullptr) explicit_bzero(m_narrow, m_narrowSize);
    std::free(m_narrow);
    m_narrow = nullptr;
    m_narrowSize = 0;
}

void CBstrAnsi::WipeNarrow() {
    FreeNarrow();
}

void CBstrAnsi::Wipe() {
    FreeNarrow();
    // The length is stored with the BSTR, so it must be read and the text cleared before
    // SysFreeString.
    if (m_text != nullptr) explicit_bzero(m_text, Length() * sizeof(OLECHAR));
    SysFreeString(m_text);
    m_text = nullptr;
}

const char* CBstrAnsi::Narrow(UINT codePage, DWORD* length) {
    FreeNarrow();
    const int chars = int(Length());
    if (chars == 0) return kEmptyText;
    const int bytes = WideCharToMultiByte(codePage, 0, m_text, chars, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return kEmptyText;
    // The conversion gets an explicit character count and so writes no terminator; the extra
    // zeroed byte from calloc supplies it.
    auto* block = static_cast<char*>(std::calloc(std::size_t(bytes) + 1, 1));
    if (block == nullptr) throw std::bad_alloc();
    const int written =
        WideCharToMultiByte(codePage, 0, m_text, chars, block, bytes, nullptr, nullptr);
    if (written <= 0) {
        std::free(block);
        return kEmptyText;
    }
    m_narrow = block;
    m_narrowSize = std::size_t(bytes) + 1;
    m_narrowCodePage = codePage;
    if (length != nullptr) *length = DWORD(written);
    return m_narrow;
}

const char* CBstrAnsi::ToAnsi(DWORD* length) {
    return Narrow(CP_ACP, length);
}

// Only an ANSI copy is reused: a UTF-8 copy made meanwhile is not the ANSI form.
const char* CBstrAnsi::GetAnsi() {
    return m_narrow && m_narrowCodePage == CP_ACP ? m_narrow : ToAnsi();
}

const char* CBstrAnsi::ToUtf8(DWORD* length) {
    if (length != nullptr) *length = 0;
    const char* text = Narrow(CP_UTF8, length);
    return text == kEmptyText ? GetAnsiFresh() : text;
}

const char* CBstrAnsi::ToUtf8Rotated(DWORD* length) {
    DWORD n = 0;
    const char* text = ToUtf8(&n);
    // An empty result is the shared constant, which must not be written to; only the value's own
    // block is rotated in place.
    if (m_narrow != nullptr && text == m_narrow)
        for (DWORD i = 0; i < n; ++i) m_narrow[i] = char(UnrotateChar(BYTE(m_narrow[i])));
    if (length != nullptr) *length = n;
    return text;
}

void CBstrAnsi::AssignUtf8(const char* bytes, DWORD length) {
    // Cleared at once, so that a throw further down leaves a null value and not a freed pointer
    // for the destructor.
    SysFreeString(m_text);
    m_text = nullptr;
    if (length == 0 || bytes == nullptr) {
        m_text = CopyOrThrow(u"", 0);
        return;
    }
    const int chars = MultiByteToWideChar(CP_UTF8, 0, bytes, int(length), nullptr, 0);
    if (chars <= 0) {
        m_text = CopyOrThrow(u"", 0);
        return;
    }
    BSTR converted = SysAllocStringLen(nullptr, UINT(chars));
    if (converted == nullptr) throw std::bad_alloc();
    MultiByteToWideChar(CP_UTF8, 0, bytes, int(length), converted, chars);
    m_text = converted;
}

void CBstrAnsi::AssignUtf8Str(const char* text) {
    AssignUtf8(text, text ? DWORD(std::strlen(text)) : 0);
}

void CBstrAnsi::AssignUtf8Rotated(const char* bytes, DWORD length) {
    CByteBuffer scratch(length + 1);
    if (length != 0 && !scratch.Append(bytes, length)) throw std::bad_alloc();
    // The scratch buffer's destructor wipes these bytes even when AssignUtf8 throws.
    BYTE* p = scratch.GetData();
    for (DWORD i = 0; i < length; ++i) p[i] = RotateChar(p[i]);
    AssignUtf8(reinterpret_cast<const char*>(p), length);
}
