#include "ftp/DownloadPump.h"

#include <algorithm>

namespace {

bool WriteAll(HANDLE file, const char* data, DWORD length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, length, &written, nullptr) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

}  // namespace

PumpResult PumpDownload(CzevWinSocket& socket, HANDLE file, DownloadPosition& p,
                        TransferRateClock& clock, const ProgressCallback& progress) {
    char piece[DownloadPosition::kPieceSize];
    for (;;) {
        const int count = socket.Receive(piece, sizeof(piece), 0);
        if (count == 0) return PumpResult::End;
        if (count < 0)
            return WSAGetLastError() == WSAEWOULDBLOCK ? PumpResult::WouldBlock
                                                       : PumpResult::SocketError;
        clock.Count(count, GetTickCount64());
        LONGLONG kept = count;
        bool rangeComplete = false;
        if (p.rangeLength != 0) {
            // Bytes past the range are read and dropped.
            if (p.rangeRemaining <= 0) continue;
            kept = std::min(kept, p.rangeRemaining);
            p.rangeRemaining -= kept;
            rangeComplete = p.rangeRemaining == 0;
        }
        if (!WriteAll(file, piece, static_cast<DWORD>(kept))) return PumpResult::WriteFailed;
        p.received += kept;
        p.restartOffset += kept;
        const LONGLONG position = p.rangeStart + p.received;
        if (position > p.remoteSize) p.sizeUnknown = true;
        const LONGLONG total = p.rangeLength != 0 ? p.rangeStart + p.rangeLength
                               : p.sizeUnknown    ? 0
                                                  : p.remoteSize;
        if (progress && !progress(position, total)) return PumpResult::Stopped;
        if ((!p.sizeUnknown && position == p.remoteSize) || rangeComplete) p.canCloseData = true;
    }
}
