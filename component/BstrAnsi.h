// The component's string value: a BSTR (what the host sees) and a narrow copy made on request,
// in the ANSI code page or in UTF-8. The narrow copy is a cache of the last conversion; what a
// conversion returns belongs to the value and is never freed by the caller.
//
// The same file holds the small scrambler that keeps the password from lying in memory as
// plain text: letters and digits rotate within their own ranges, every other byte (all of
// multi-byte UTF-8 included) stays as it is, so the length in bytes never changes.
#pragma once

#include "platform/windows.h"

class CBstrAnsi {
  public:
    CBstrAnsi() = default;
    // A null text gives an empty BSTR. Out of memory throws std::bad_alloc.
    explicit CBstrAnsi(const OLECHAR* text);
    // From the ANSI code page; a null text or a failed conversion leaves the BSTR null.
    explicit CBstrAnsi(const char* text);
    // Copies the BSTR only (a null source gives an empty BSTR).
    CBstrAnsi(const CBstrAnsi& other);
    CBstrAnsi& operator=(const CBstrAnsi& other);
    ~CBstrAnsi();

    BSTR Get() const { return m_text; }
    operator BSTR() const { return m_text; }
    UINT Length() const { return SysStringLen(m_text); }
    bool IsEmpty() const { return Length() == 0; }
    // Replaces the BSTR with a copy of text (null stays null); the narrow copy is left alone.
    void Set(const OLECHAR* text);
    void Set(const OLECHAR* text, UINT length);
    // Takes over a BSTR without copying it / hands the BSTR over to the caller.
    void Attach(BSTR text);
    BSTR Detach();
    // A new BSTR with the same text, for a getter's out argument (null when null).
    BSTR Copy() const;

    // Narrow forms. length (bytes without the NUL) is written only when at least one byte
    // came out of the conversion, so callers preset it.
    const char* ToAnsi(DWORD* length = nullptr);
    const char* GetAnsiFresh() { return ToAnsi(nullptr); }
    const char* GetAnsi();
    // length is set to 0 first.
    const char* ToUtf8(DWORD* length = nullptr);
    const char* GetUtf8() { return ToUtf8(nullptr); }
    // The one getter that honours UTF8Encoding: UTF-8 when utf8 is non-zero, else ANSI.
    const char* GetNarrow(BOOL utf8) { return utf8 ? GetUtf8() : GetAnsi(); }
    // The plain UTF-8 text of a scrambled value, in the value's narrow copy. The caller
    // copies it where it is needed and then calls WipeNarrow.
    const char* ToUtf8Rotated(DWORD* length = nullptr);
    // Overwrites the narrow copy with zeros and lets it go.
    void WipeNarrow();
    // Overwrites the text and its narrow copy with zeros and lets both go (the value is null).
    void Wipe();

    // From UTF-8 bytes: exactly length bytes are converted.
    void AssignUtf8(const char* bytes, DWORD length);
    void AssignUtf8Str(const char* text);
    // Scrambles the bytes (a wiped scratch copy) and assigns the result.
    void AssignUtf8Rotated(const char* bytes, DWORD length);

  private:
    void FreeNarrow();
    const char* Narrow(UINT codePage, DWORD* length);

    BSTR m_text = nullptr;
    char* m_narrow = nullptr;
    std::size_t m_narrowSize = 0;
    UINT m_narrowCodePage = 0;
};

// The scrambler. Rotations are build settings (component/ScrambleSettings.h).
BYTE RotateLetter(BYTE c, BYTE base);
BYTE RotateDigit(BYTE c, BYTE base);
BYTE RotateChar(BYTE c);
// The reverse of RotateChar.
BYTE UnrotateChar(BYTE c);
