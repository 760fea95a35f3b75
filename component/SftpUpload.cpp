// The WRITE pipeline of an SFTP upload: pieces of the local file (or of the host's
// FileTransferData) go out as WRITEs at their own offsets, up to 100 in flight while the
// socket takes data; every acknowledgement refills the pipeline. A refused WRITE ends the
// upload with the server's status once the other acknowledgements are in, never as a success.
#include <algorithm>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssh.h"

namespace {

constexpr DWORD kLargestWrite = 32768;
constexpr DWORD kWritePipeline = 100;
constexpr LONG kLocalReadFailed = 30023;

}  // namespace

bool CzevFtpKyrCom::SftpPumpUpload() {
    SftpTransfer& t = SftpXfer;
    bool more = true;
    while (more && SftpState == 5 && t.running && SshSocket != nullptr && State != Disconnected) {
        if (t.inFlight >= kWritePipeline) break;
        // A closed window stops the pipeline while an acknowledgement is still to come.
        if (t.inFlight != 0 && SshSocket->SendWindow() == 0) break;
        if (!SftpSendFileData(&more)) return false;
        if (SshSocket != nullptr && !SshSocket->CanSend()) more = false;
    }
    return true;
}

bool CzevFtpKyrCom::SftpSendFileData(bool* more) {
    SftpTransfer& t = SftpXfer;
    if (AbortRequested)
        SftpFailTransfer(sftp::kErrorAborted, ConnectionErrorText(sftp::kErrorAborted));
    if (t.failure != 0) {
        *more = false;
        return SftpEndFailedTransfer();
    }
    const bool atEnd = MemoryTransfer ? t.sourceEnded : t.localPosition >= t.total;
    if (atEnd) {
        *more = false;
        if (t.inFlight != 0) return true;
        const ULONGLONG end = static_cast<ULONGLONG>(RangeStart) + t.total;
        if (!NotifyProgress(end, end)) return false;
        if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
        t.CloseLocal();
        RateClock.End(GetTickCount64());
        // Every WRITE is acknowledged: the CLOSE's answer ends the upload.
        return SftpCloseWithError(0, nullptr);
    }
    bool ended = false;
    if (!SftpReadSource(&ended)) return false;
    if (!t.running || SshSocket == nullptr || State == Disconnected) return true;
    const DWORD read = t.source.GetLength();
    if (read == 0 && !ended) {
        *more = false;
        SftpFailTransfer(kLocalReadFailed, ConnectionErrorText(kLocalReadFailed));
        return SftpEndFailedTransfer();
    }
    const BYTE* data = t.source.GetData();
    DWORD length = read;
    if (TransferMode == AscII) {
        // Lines go with LF alone; a CR at the end of a piece waits for the next one.
        t.converted.Clear();
        if (!t.lfLines.Encode(data, read, t.converted) ||
            ((ended || t.localPosition + read >= t.total) && !t.lfLines.Finish(t.converted))) {
            SftpFailTransfer(8, ConnectionErrorText(8));
            *more = false;
            return SftpEndFailedTransfer();
        }
        data = t.converted.GetData();
        length = t.converted.GetLength();
    }
    // Progress tells where this piece starts; the positions move on before the event, which
    // may let the host's message loop run this upload further.
    const ULONGLONG at = static_cast<ULONGLONG>(RangeStart) + t.localPosition;
    t.localPosition += read;
    if (ended) t.total = t.localPosition;
    if (length == 0) return true;
    SftpQueueWrite(t.nextOffset, data, length);
    t.nextOffset += length;
    t.mostInFlight = std::max(t.mostInFlight, ++t.inFlight);
    SshSocket->FlushSftpQueue();
    RateClock.Count(length, GetTickCount64());
    const ULONGLONG of = MemoryTransfer ? 0 : static_cast<ULONGLONG>(RangeStart) + t.total;
    return NotifyProgress(at, of);
}

bool CzevFtpKyrCom::SftpReadSource(bool* ended) {
    SftpTransfer& t = SftpXfer;
    t.source.Clear();
    if (MemoryTransfer) {
        // The host hands over the next bytes; an empty array is the end of the data.
        if (!FireFileTransferDataBuffer(t.source, true)) return false;
        if (t.source.GetLength() == 0) {
            t.sourceEnded = true;
            *ended = true;
        }
        return true;
    }
    DWORD piece = kLargestWrite;
    if (TransferBufferSize > 0) piece = std::min(piece, static_cast<DWORD>(TransferBufferSize));
    const auto want = static_cast<DWORD>(std::min<ULONGLONG>(piece, t.total - t.localPosition));
    BYTE* into = t.source.AppendSpace(want);
    DWORD got = 0;
    if (into == nullptr || !ReadFile(t.localFile, into, want, &got, nullptr)) got = 0;
    t.source.ConsumeEnd(want - std::min(got, want));
    return true;
}

bool CzevFtpKyrCom::SftpOnWriteAck(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    SftpTransfer& t = SftpXfer;
    if (t.inFlight > 0) --t.inFlight;
    DWORD status = 0;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) {
        if (status != sftp::SSH_FX_OK)
            SftpFailTransfer(sftp::kErrorServerStatus,
                             CComBSTR(CBstrAnsi(sftp::StatusErrorText(status).c_str())));
    } else {
        SftpFailTransfer(sftp::kErrorBadReply, CComBSTR(CBstrAnsi(sftp::kBadTransferReply)));
    }
    return SftpPumpUpload();
}
