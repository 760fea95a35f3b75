/*
 * Moves the source, a local file or the host's callback, through optional EBCDIC translation and
 * compression into a pending buffer, and from there to the socket. Pump refills that buffer
 * through TakePiece only when it is empty, so a piece the socket took in part goes on where it
 * stopped at the next call. The restart offset moves on only once a piece has left the buffer, and
 * for a file it decides both how much is read next and when the source has ended.
 */
#include "ftp/UploadPump.h"

#include <algorithm>

#include "ftp/Ebcdic.h"

bool UploadPump::OpenSource(LPCWSTR path) {
    CloseSource();
    m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = m_restartOffset;
    if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) {
        CloseSource();
        return false;
    }
    return true;
}

void UploadPump::CloseSource() {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
    // The reset lets the close be repeated: OpenSource calls it first and the destructor calls it
    // again.
    m_file = INVALID_HANDLE_VALUE;
}

bool UploadPump::SourceEnded() const {
    return m_take ? m_hostEnded && m_hostBytes.GetLength() == 0 : m_restartOffset >= m_remoteSize;
}

bool UploadPump::ReadPiece(CByteBuffer& into, DWORD* read) {
    *read = 0;
    // A limit of 0 would read nothing, and a file read of nothing ends as ReadFailed, so at least
    // one byte is asked for.
    const DWORD limit = std::max<DWORD>(m_pieceLimit, 1);
    if (m_take) {
        if (m_hostBytes.GetLength() == 0 && !m_hostEnded) {
            m_hostBytes.Clear();
            if (!m_take(m_hostBytes)) return false;
            m_hostEnded = m_hostBytes.GetLength() == 0;
        }
        // A host piece larger than one upload piece goes out over several.
        const DWORD n = std::min(limit, m_hostBytes.GetLength());
        if (n > 0 && !into.Append(m_hostBytes.GetData(), n)) return true;
        m_hostBytes.Consume(n);
        *read = n;
        return true;
    }
    // The minimum is taken in 64 bits before narrowing, so a remainder beyond 4 GB is not cut
    // wrongly. With size 100000, offset 98304 and limit 16384, the last piece is 1696 bytes.
    const DWORD piece =
        static_cast<DWORD>(std::min<LONGLONG>(m_remoteSize - m_restartOffset, limit));
    BYTE* space = into.AppendSpace(piece);
    DWORD got = 0;
    if (!space || m_file == INVALID_HANDLE_VALUE || !ReadFile(m_file, space, piece, &got, nullptr))
        got = 0;
    into.ConsumeEnd(piece - got);
    *read = got;
    return true;
}

UploadResult UploadPump::TakePiece() {
    const bool compressed = m_codecs && m_codecs->modeZ;
    if (!SourceEnded()) {
        CByteBuffer& into = compressed ? m_codecs->source : m_pending;
        into.Clear();
        DWORD read = 0;
        if (!ReadPiece(into, &read)) return UploadResult::Stopped;
        if (read > 0) {
            // Counts source bytes before compression: 16384 bytes read and squeezed to 5000 move
            // the offset by 16384 but m_sent by 5000.
            m_pieceLength = read;
            BYTE* bytes = into.GetData();
            if (m_codecs && m_codecs->transferMode == TransferCodecs::kEbcdic)
                AsciiToEbcdic(bytes, bytes, read);
            if (compressed) {
                m_codecs->error = m_codecs->deflater.Compress(bytes, read, m_pending, Z_NO_FLUSH);
                if (m_codecs->error != 0) return UploadResult::CodecFailed;
            }
            return UploadResult::WouldBlock;
        }
        // The file shrank or cannot be read: the upload would end short.
        if (!m_take) return UploadResult::ReadFailed;
    }
    // The source is used up: the compressed stream still needs its final block.
    m_pieceLength = 0;
    if (!compressed || m_codecs->deflater.Finished()) return UploadResult::Finished;
    // This closing output has piece length 0, so Pump sends it without calling progress, then
    // comes back here until the deflater has finished.
    m_codecs->error = m_codecs->deflater.Compress(nullptr, 0, m_pending, Z_FINISH);
    return m_codecs->error != 0 ? UploadResult::CodecFailed : UploadResult::WouldBlock;
}

UploadResult UploadPump::Pump(CzevWinSocket& socket, DWORD pieceLimit, TransferRateClock& clock,
                              const ProgressCallback& progress) {
    m_pieceLimit = pieceLimit;
    for (;;) {
        if (m_pending.GetLength() == 0) {
            // WouldBlock here only means a piece was taken.
            const UploadResult taken = TakePiece();
            if (taken != UploadResult::WouldBlock) return taken;
        }
        if (m_pending.GetLength() > 0) {
            const int sent =
                socket.Send(m_pending.GetData(), static_cast<int>(m_pending.GetLength()), 0);
            if (sent < 0)
                return WSAGetLastError() == WSAEWOULDBLOCK ? UploadResult::WouldBlock
                                                           : UploadResult::SocketError;
            if (sent == 0) return UploadResult::WouldBlock;
            clock.Count(sent, GetTickCount64());
            m_pending.Consume(static_cast<DWORD>(sent));
            m_sent += sent;
            if (m_pending.GetLength() > 0) continue;
        }
        // The whole piece is out (or the compressor holds it for later): the position counts
        // the source's bytes and is reported.
        if (m_pieceLength == 0) continue;
        m_restartOffset += m_pieceLength;
        m_pieceLength = 0;
        // Both figures are shifted by the range start: start 1000, size 500 and offset 200 report
        // 1200 of 1500.
        const LONGLONG total = m_take ? 0 : m_rangeStart + m_remoteSize;
        if (progress && !progress(m_rangeStart + m_restartOffset, total))
            return UploadResult::Stopped;
    }
}
