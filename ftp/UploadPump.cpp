#include "ftp/UploadPump.h"

#include <algorithm>

#include "ftp/Ebcdic.h"

bool UploadPump::OpenSource(const char* path) {
    CloseSource();
    m_file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
    m_file = INVALID_HANDLE_VALUE;
}

UploadResult UploadPump::TakePiece() {
    const bool compressed = m_codecs && m_codecs->modeZ;
    CByteBuffer& into = compressed ? m_codecs->source : m_pending;
    into.Clear();
    if (m_source && !m_sourceEnded) {
        if (!m_source(into)) return UploadResult::Stopped;
        if (into.GetLength() == 0) m_sourceEnded = true;
    }
    const bool used = m_source ? m_sourceEnded : m_restartOffset >= m_remoteSize;
    if (used) {
        // The source is used up: the compressed stream still needs its final block.
        m_pieceLength = 0;
        if (!compressed || m_codecs->deflater.Finished()) return UploadResult::Finished;
        m_codecs->error = m_codecs->deflater.Compress(nullptr, 0, m_pending, Z_FINISH);
        return m_codecs->error != 0 ? UploadResult::CodecFailed : UploadResult::WouldBlock;
    }
    BYTE* space = nullptr;
    DWORD read = 0;
    if (m_source) {
        space = into.GetData();
        read = into.GetLength();
    } else {
        const DWORD piece = static_cast<DWORD>(
            std::min<LONGLONG>(m_remoteSize - m_restartOffset, std::max<DWORD>(m_pieceLimit, 1)));
        space = into.AppendSpace(piece);
        if (!space || m_file == INVALID_HANDLE_VALUE ||
            !ReadFile(m_file, space, piece, &read, nullptr))
            read = 0;
        into.ConsumeEnd(piece - read);
        // The file shrank or cannot be read: the upload would end short.
        if (read == 0) return UploadResult::ReadFailed;
    }
    m_pieceLength = read;
    if (m_codecs && m_codecs->transferMode == TransferCodecs::kEbcdic)
        AsciiToEbcdic(space, space, read);
    if (compressed) {
        m_codecs->error = m_codecs->deflater.Compress(space, read, m_pending, Z_NO_FLUSH);
        if (m_codecs->error != 0) return UploadResult::CodecFailed;
    }
    return UploadResult::WouldBlock;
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
        const LONGLONG total = m_source ? 0 : m_rangeStart + m_remoteSize;
        if (progress && !progress(m_rangeStart + m_restartOffset, total))
            return UploadResult::Stopped;
    }
}
