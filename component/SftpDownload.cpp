// The READ pipeline of an SFTP download. Every READ is its own request: its DATA lands at its
// own offset (a binary file is written there at once; text and the host's FileTransferData
// get the bytes in order), a short answer is asked again for the rest, and the download ends
// once every READ is answered and the server has said end of file (or the range is in).
#include <algorithm>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "ftp/DownloadPump.h"
#include "net/proxy_socket_ssh.h"

namespace {

using sftp::kErrorBadReply;
constexpr DWORD kLargestRead = 32768;
// What an SFTP DATA reply adds around its bytes inside one channel packet.
constexpr DWORD kDataReplyOverhead = 36;
constexpr LONG kLocalWriteFailed = 30024;

}  // namespace

bool CzevFtpKyrCom::SftpRequestReads() {
    SftpTransfer& t = SftpXfer;
    if (SshSocket == nullptr || t.failure != 0) return true;
    const DWORD limit = static_cast<DWORD>(std::max<LONG>(1, SftpReadPipelineLimit));
    DWORD piece = kLargestRead;
    const DWORD packet = SshSocket->LocalMaxPacket();
    if (packet > kDataReplyOverhead) piece = std::min(piece, packet - kDataReplyOverhead);
    if (TransferBufferSize > 0) piece = std::min(piece, static_cast<DWORD>(TransferBufferSize));
    bool first = true;
    const ULONGLONG reach =
        t.inOrder ? t.complete + SftpTransfer::kInOrderReach : SftpTransfer::kNoEnd;
    while (t.inFlight < limit && t.nextOffset < t.eofAt && t.nextOffset < reach) {
        ULONGLONG n = std::min<ULONGLONG>(piece, reach - t.nextOffset);
        if (RangeLength != 0) {
            const auto end = static_cast<ULONGLONG>(RangeLength);
            if (t.nextOffset >= end) break;
            n = std::min(n, end - t.nextOffset);
        }
        // Twice the size the STAT told is enough to meet the end, unless the file grew: one
        // READ more per answer finds that out.
        if (!first && t.remoteSize != 0 && t.nextOffset >= 2 * t.remoteSize) break;
        SftpQueueRead(t.nextOffset, static_cast<DWORD>(n));
        t.nextOffset += n;
        ++t.inFlight;
        first = false;
    }
    t.mostInFlight = std::max(t.mostInFlight, t.inFlight);
    if (!first) SshSocket->FlushSftpQueue();
    return true;
}

bool CzevFtpKyrCom::SftpOnReceiveFile(CSFTPPacket* packet, const SftpOutstandingRequest& request,
                                      sftp::ReplyReader& reply) {
    SftpTransfer& t = SftpXfer;
    if (t.inFlight > 0) --t.inFlight;
    DWORD status = 0;
    std::string_view data;
    if (packet->type == sftp::SSH_FXP_DATA && reply.String(data)) {
        if (t.failure == 0 && !AbortRequested) {
            if (!SftpTakeData(request, data)) return false;
            if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
        }
    } else if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) {
        if (status == sftp::SSH_FX_EOF)
            SftpTakeEnd(request.offset);
        else
            SftpFailTransfer(sftp::kErrorServerStatus,
                             CComBSTR(CBstrAnsi(sftp::StatusErrorText(status).c_str())));
    } else {
        SftpFailTransfer(kErrorBadReply, CComBSTR(CBstrAnsi(sftp::kBadTransferReply)));
    }
    if (AbortRequested)
        SftpFailTransfer(sftp::kErrorAborted, ConnectionErrorText(sftp::kErrorAborted));
    if (t.failure != 0) return SftpEndFailedTransfer();
    if (!SftpRequestReads()) return false;
    return SftpEndDownloadIfDone();
}

bool CzevFtpKyrCom::SftpTakeData(const SftpOutstandingRequest& request, std::string_view data) {
    SftpTransfer& t = SftpXfer;
    // Never more than was asked for, and never past the range.
    ULONGLONG n = std::min<ULONGLONG>(data.size(), request.length);
    RateClock.Count(static_cast<LONGLONG>(data.size()), GetTickCount64());
    const ULONGLONG offset = request.offset;
    if (n == 0) {
        // An empty piece: the server has nothing there, as with end of file.
        SftpTakeEnd(offset);
        return true;
    }
    if (offset + n > t.eofAt) {
        // Bytes past the end the server named before: which of its answers holds is unknown.
        SftpFailTransfer(kSshErrorProtocol, ConnectionErrorText(kSshErrorProtocol));
        return true;
    }
    t.receivedEnd = std::max(t.receivedEnd, offset + n);
    if (n < request.length && SshSocket != nullptr) {
        // A short answer: the rest is asked for again, as a READ of its own.
        SftpQueueRead(offset + n, static_cast<DWORD>(request.length - n));
        ++t.inFlight;
        SshSocket->FlushSftpQueue();
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(data.data());
    if (t.inOrder) {
        if (!SftpDeliverInOrder(offset, {data.data(), static_cast<size_t>(n)})) return false;
        if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
    } else {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(t.localFile, at, nullptr, FILE_BEGIN) ||
            !WriteWholly(t.localFile, bytes, static_cast<DWORD>(n))) {
            SftpFailTransfer(kLocalWriteFailed, ConnectionErrorText(kLocalWriteFailed));
            return true;
        }
        const ULONGLONG end = offset + n;
        if (offset == t.complete) {
            t.complete = end;
            for (auto it = t.aheadEnds.begin(); it != t.aheadEnds.end() && it->first == t.complete;
                 it = t.aheadEnds.erase(it))
                t.complete = it->second;
        } else if (offset > t.complete) {
            t.aheadEnds[offset] = end;
        }
        t.total = std::max(t.total, t.complete);
    }
    if (RangeLength != 0) RangeRemaining = std::max<LONGLONG>(0, RangeRemaining - LONGLONG(n));
    return SftpReceiveProgress();
}

void CzevFtpKyrCom::SftpTakeEnd(ULONGLONG offset) {
    SftpTransfer& t = SftpXfer;
    // An end below bytes the server already sent: the file has a hole no READ can fill.
    if (offset < t.receivedEnd) {
        SftpFailTransfer(kSshErrorProtocol, ConnectionErrorText(kSshErrorProtocol));
        return;
    }
    t.eofAt = std::min(t.eofAt, offset);
}

bool CzevFtpKyrCom::SftpDeliverInOrder(ULONGLONG offset, std::string_view data) {
    SftpTransfer& t = SftpXfer;
    if (offset != t.complete) {
        // Ahead of a piece still on its way: it waits (a copy) until the gap is filled.
        if (offset > t.complete && t.aheadBytes.emplace(offset, std::string(data)).second) {
            t.heldAhead += data.size();
            t.mostHeldAhead = std::max(t.mostHeldAhead, t.heldAhead);
        }
        return true;
    }
    if (!SftpPassOn(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())))
        return false;
    t.complete += data.size();
    while (t.running && t.failure == 0 && SshSocket != nullptr && State != Disconnected &&
           !t.aheadBytes.empty() && t.aheadBytes.begin()->first == t.complete) {
        const std::string next = std::move(t.aheadBytes.begin()->second);
        t.aheadBytes.erase(t.aheadBytes.begin());
        t.heldAhead -= next.size();
        if (!SftpPassOn(reinterpret_cast<const BYTE*>(next.data()),
                        static_cast<DWORD>(next.size())))
            return false;
        t.complete += next.size();
    }
    return true;
}

bool CzevFtpKyrCom::SftpPassOn(const BYTE* bytes, DWORD length) {
    SftpTransfer& t = SftpXfer;
    if (TransferMode == AscII) {
        // Every line ends in CR LF here, whether the server ended it with LF or CR LF.
        t.converted.Clear();
        if (!Codecs.lines.Join(bytes, length, t.converted)) {
            SftpFailTransfer(8, ConnectionErrorText(8));
            return true;
        }
        bytes = t.converted.GetData();
        length = t.converted.GetLength();
    }
    return SftpHandOver(bytes, length);
}

bool CzevFtpKyrCom::SftpHandOver(const BYTE* bytes, DWORD length) {
    SftpTransfer& t = SftpXfer;
    if (length == 0) return true;
    if (MemoryTransfer) {
        // The host gets its own copy; what it does with it is not taken back.
        t.source.Clear();
        if (!t.source.Append(bytes, length)) {
            SftpFailTransfer(8, ConnectionErrorText(8));
            return true;
        }
        return FireFileTransferDataBuffer(t.source, false);
    }
    if (!WriteWholly(t.localFile, bytes, length)) {
        SftpFailTransfer(kLocalWriteFailed, ConnectionErrorText(kLocalWriteFailed));
        return true;
    }
    t.total += length;
    return true;
}

bool CzevFtpKyrCom::SftpReceiveProgress() {
    const SftpTransfer& t = SftpXfer;
    if (RangeStart == 0 && RangeLength == 0) {
        if (t.complete >= t.remoteSize) return true;
        return NotifyProgress(t.complete, t.remoteSize);
    }
    if (RangeRemaining == 0) return true;
    const ULONGLONG at = static_cast<ULONGLONG>(RangeStart) + t.complete;
    const ULONGLONG of = at + static_cast<ULONGLONG>(RangeRemaining);
    return NotifyProgress(at, of);
}

bool CzevFtpKyrCom::SftpEndDownloadIfDone() {
    SftpTransfer& t = SftpXfer;
    // While READs are in flight their answers come first. With none left, each was answered:
    // the end of the file (or of the range) has been reached.
    if (t.inFlight != 0 || SftpState != 6) return true;
    if (t.inOrder && TransferMode == AscII && Codecs.lines.Held() != 0) {
        // The last line without a line feed goes as it is.
        t.converted.Clear();
        if (!Codecs.lines.Finish(t.converted)) {
            SftpFailTransfer(8, ConnectionErrorText(8));
            return SftpEndFailedTransfer();
        }
        const bool alive = SftpHandOver(t.converted.GetData(), t.converted.GetLength());
        if (!alive) return false;
        if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
        if (t.failure != 0) return SftpEndFailedTransfer();
    }
    const ULONGLONG reached = RangeStart != 0 || RangeLength != 0
                                  ? static_cast<ULONGLONG>(RangeStart) + t.complete
                                  : t.complete;
    const ULONGLONG of =
        RangeStart != 0 || RangeLength != 0 ? reached : std::max(reached, t.remoteSize);
    if (!NotifyProgress(reached, of)) return false;
    if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
    t.CloseLocal();
    RateClock.End(GetTickCount64());
    // The CLOSE's answer ends the download.
    return SftpCloseWithError(0, nullptr);
}
