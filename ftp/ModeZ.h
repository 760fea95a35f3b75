// The compressed streams of MODE Z data connections (RFC 1950 zlib streams): one deflate
// stream for an upload, one inflate stream for a download, each restarted per transfer.
// Every zlib failure comes back as the component's error code, never as a silent short file.
#pragma once

#include <zlib.h>

#include "component/ByteBuffer.h"
#include "platform/wintypes.h"

// The error a zlib result ends a transfer with: 0 for the results that are no failure (Z_OK,
// Z_STREAM_END, Z_BUF_ERROR: nothing more to do), 8 for an upload out of memory, else 30011.
LONG ModeZErrorCode(int zlibResult, bool deflating);

class ModeZDeflater {
  public:
    static constexpr DWORD kStep = 4096;

    ModeZDeflater() = default;
    ~ModeZDeflater() { End(); }
    ModeZDeflater(const ModeZDeflater&) = delete;
    ModeZDeflater& operator=(const ModeZDeflater&) = delete;

    // (Re)starts the stream at a level of 0 (stored blocks: the data still goes out) to 9.
    // 0 when ready, else the error code.
    LONG Start(int level);
    void End();
    bool Started() const { return m_started; }
    bool Finished() const { return m_finished; }

    // Deflates the piece and appends the output to out: Z_NO_FLUSH for a piece, Z_FINISH
    // (with or without a last piece) for the end of the data. 0, or the error code.
    LONG Compress(const BYTE* data, DWORD n, CByteBuffer& out, int flush);
    // zlib's words for the last failure, for the debug log ("" when it gave none).
    const char* Detail() const { return m_detail; }

  private:
    z_stream m_stream = {};
    bool m_started = false;
    bool m_finished = false;
    const char* m_detail = "";
};

class ModeZInflater {
  public:
    static constexpr DWORD kStep = 40960;
    // Most bytes one call appends: input that would inflate to more waits inside, so a small
    // piece that expands hugely never needs more than this much memory at once.
    static constexpr DWORD kMaxOutput = 25 * kStep;

    ModeZInflater() = default;
    ~ModeZInflater() { End(); }
    ModeZInflater(const ModeZInflater&) = delete;
    ModeZInflater& operator=(const ModeZInflater&) = delete;

    // (Re)starts the stream. 0 when ready, else the error code.
    LONG Start();
    void End();
    bool Started() const { return m_started; }
    // The stream's end has been read; any byte after it is an error.
    bool Ended() const { return m_ended; }
    // Output is still waiting after a call that stopped at kMaxOutput: call again with no data.
    bool HasMore() const { return m_more; }

    // Inflates the piece (after whatever waits from earlier calls) and appends at most
    // kMaxOutput bytes to out. 0, or 30011 for a stream that is not valid MODE Z data
    // (8 when memory for the output ran out).
    LONG Decompress(const BYTE* data, DWORD n, CByteBuffer& out);
    const char* Detail() const { return m_detail; }

  private:
    LONG Fail(int result);

    z_stream m_stream = {};
    bool m_started = false;
    bool m_ended = false;
    bool m_more = false;
    CByteBuffer m_waiting{0};
    const char* m_detail = "";
};
