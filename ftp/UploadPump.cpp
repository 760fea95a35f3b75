#include "ftp/UploadPump.h"

#include <algorithm>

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

UploadResult UploadPump::Pump(CzevWinSocket& socket, DWORD pieceLimit, TransferRateClock& clock,
                              const ProgressCallback& progress) {
    for (;;) {
        if (m_pending.GetLength() == 0) {
            if (m_restartOffset >= m_remoteSize) return UploadResult::Finished;
            const DWORD piece = static_cast<DWORD>(
                std::min<LONGLONG>(m_remoteSize - m_restartOffset, std::max<DWORD>(pieceLimit, 1)));
            BYTE* space = m_pending.AppendSpace(piece);
            DWORD read = 0;
            if (!space || m_file == INVALID_HANDLE_VALUE ||
                !ReadFile(m_file, space, piece, &read, nullptr))
                read = 0;
            m_pending.ConsumeEnd(piece - read);
            // The file shrank or cannot be read: the upload would end short.
            if (read == 0) return UploadResult::ReadFailed;
            m_pieceLength = read;
        }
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
        // The whole piece is out: the position moves on and is reported.
        m_restartOffset += m_pieceLength;
        if (progress && !progress(m_rangeStart + m_restartOffset, m_rangeStart + m_remoteSize))
            return UploadResult::Stopped;
    }
}
