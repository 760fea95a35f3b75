// Line ends of TYPE A transfers. Downloads re-join the lines as CR LF whatever the server sent
// (LF or CR LF), across any split of the stream into reads; uploads turn bare LF into CR LF.
#pragma once

#include "component/ByteBuffer.h"
#include "platform/wintypes.h"

class AsciiLineJoiner {
  public:
    // Most bytes of an unfinished line held back for a later read; beyond it they are passed
    // on (all but a trailing CR, which may still meet its LF), so a file without line feeds
    // costs no more memory than this.
    static constexpr DWORD kMaxHeld = 32768;

    // Appends to out every line that the piece completes, as text + CR LF, and the start of an
    // unfinished line when it cannot end in a CR LF pair split by the next read. False when
    // memory ran out.
    bool Join(const BYTE* data, DWORD n, CByteBuffer& out);
    // The end of the data: the held bytes go out as they are (a last line without LF is kept).
    bool Finish(CByteBuffer& out);
    void Reset() { m_rest.Clear(); }
    DWORD Held() const { return m_rest.GetLength(); }

  private:
    CByteBuffer m_rest;
};

class AsciiLineEncoder {
  public:
    // Appends the piece to out with every LF that has no CR before it (also one that ended the
    // previous piece) sent as CR LF. False when memory ran out.
    bool Encode(const BYTE* data, DWORD n, CByteBuffer& out);
    void Reset() { m_afterCr = false; }

  private:
    bool m_afterCr = false;
};

// The other way for servers that keep text with bare line feeds (SFTP): a CR right before an
// LF is dropped, so CR LF and LF both end a line as LF. A CR at the end of a piece is held until
// the next piece shows whether an LF follows it.
class AsciiLfEncoder {
  public:
    // Appends the piece to out with every CR LF as LF. False when memory ran out.
    bool Encode(const BYTE* data, DWORD n, CByteBuffer& out);
    // The end of the source: a held CR goes out as it is.
    bool Finish(CByteBuffer& out);
    void Reset() { m_heldCr = false; }

  private:
    bool m_heldCr = false;
};
