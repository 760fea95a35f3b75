// The one growable byte container of the component: socket queues, reply and listing text,
// SSH packets and payloads, scratch copies of secrets. Besides appending and consuming it
// reads and writes the SSH wire forms (RFC 4251, RFC 5656) and takes text lines out.
//
// Every read of bytes that came from outside is bounded by what is there: a short or
// oversize value is a failure result and never an over-read. The block is wiped before
// its memory is returned, whatever it held.
#pragma once

#include <cstdlib>
#include <memory>

#include "platform/wintypes.h"

typedef struct bignum_st BIGNUM;
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;

class CByteBuffer {
  public:
    static constexpr DWORD kDefaultCapacity = 32768;
    // Largest SSH string (and so mpint) the reader accepts.
    static constexpr DWORD kMaxSshString = 262144;
    // Largest encoded elliptic-curve point: 0x04 and two coordinates of P-521.
    static constexpr DWORD kMaxEcPoint = 133;

    struct FreeDeleter {
        void operator()(BYTE* p) const { std::free(p); }
    };
    // A string taken out of the buffer: length + 5 bytes, zero at index length.
    using Block = std::unique_ptr<BYTE[], FreeDeleter>;

    CByteBuffer() : CByteBuffer(kDefaultCapacity) {}
    explicit CByteBuffer(DWORD capacity);
    ~CByteBuffer();

    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    // Storage.
    void Clear() { m_read = m_write = 0; }
    BYTE* AppendSpace(BYTE** out, DWORD n);
    BYTE* AppendSpace(DWORD n) { return AppendSpace(nullptr, n); }
    DWORD GetLength() const { return m_write - m_read; }
    BYTE* GetData() { return m_data + m_read; }
    const BYTE* GetData() const { return m_data + m_read; }
    // The content read as a NUL-terminated text (valid after any append).
    const char* GetText() const { return reinterpret_cast<const char*>(GetData()); }
    DWORD GetCapacity() const { return m_capacity; }

    // Consuming. Each does nothing (and says so) when fewer bytes are unread than asked for.
    bool GetBytes(void* destination, DWORD n);
    bool Consume(DWORD n);
    bool ConsumeEnd(DWORD n);
    BYTE GetChar();
    DWORD GetInt();
    DWORD PeekInt() const;
    // GetInt that tells a short read apart from a zero value.
    bool TryGetInt(DWORD& value);

    // SSH string: null when the length word is over kMaxSshString (the word stays consumed)
    // or when the body is not all there yet (nothing consumed).
    Block GetString(DWORD* length = nullptr);
    // SSH mpint into bn as an unsigned magnitude; the string's length, or -1 on failure.
    int GetBignum2(BIGNUM* bn);
    // SSH string holding an uncompressed point of group; 0 when decoded, -1 otherwise.
    int GetECPoint(const EC_GROUP* group, EC_POINT* point);

    // One complete line, in place, without its LF or CR LF; null when none is buffered.
    char* GetLine(DWORD* length);
    char* GetLine() { return GetLine(nullptr); }
    bool HasLine() const;

    // Appending. Each returns false (and appends nothing) when no room could be made.
    bool Append(const void* data, DWORD n);
    // Append whose room, when it must grow, grows to at most growthLimit bytes unless the
    // content needs more: a buffer with a bound is never doubled past it.
    bool AppendWithin(const void* data, DWORD n, DWORD growthLimit);
    bool AppendCStr(const char* text);
    bool PutInt(DWORD value);
    bool PutChar(BYTE value);
    bool PutString(const void* data, DWORD n);
    bool PutCString(const char* text);
    bool PutBignum2(const BIGNUM* bn);
    int PutECPoint(const EC_GROUP* group, const EC_POINT* point);

  private:
    void Release();
    bool Grow(DWORD newCapacity);
    // Room for n more bytes at the end (counted as content); null when none could be made.
    BYTE* MakeRoom(DWORD n, DWORD growthLimit);

    DWORD m_capacity = 0;
    BYTE* m_data = nullptr;
    DWORD m_read = 0;
    DWORD m_write = 0;
};
