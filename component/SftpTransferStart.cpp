// The start of an SFTP download or upload: the STAT of the remote target (and for an upload
// of the file inside a folder target, or of the target's folder), the OPEN, and the handle
// that the READ or WRITE pipeline then runs on.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "ftp/TransferChainPaths.h"
#include "net/proxy_socket_ssh.h"

namespace {

using sftp::kErrorBadReply;
constexpr DWORD SSH_FXF_READ = 1, SSH_FXF_WRITE = 2, SSH_FXF_CREAT = 8, SSH_FXF_TRUNC = 16;
constexpr DWORD SSH_FX_NO_SUCH_FILE = 2;
constexpr LONG kNotConnected = 10057;
constexpr LONG kFolderPartIsFile = 30020;
constexpr LONG kLocalOpenFailed = 30022;
constexpr LONG kRemoteIsFolder = 30030;
constexpr LONG kCannotWritePath = 30034;
// The two sides spell this one differently, as they always have.
constexpr char kDownloadOpenFailed[] = "Error occured trying to open local file.";

bool IsFolder(const SftpAttrRecord& record) {
    return (record.flags & sftp::kAttrPermissions) &&
           sftp::IsDirectoryMode(static_cast<DWORD>(record.permissions));
}

ULONGLONG SizeOf(const SftpAttrRecord& record) {
    return (record.flags & sftp::kAttrSize) ? static_cast<ULONGLONG>(record.size) : 0;
}

// A new transfer: no handle, no pending error, and the rate limit handed to the SSH socket.
void StartTransferRecord(CzevFtpKyrCom& o, bool download) {
    o.SftpXfer.Reset(download);
    o.SftpHandle.clear();
    o.SftpPendingError = 0;
    o.SftpPendingText.Empty();
    o.put_MaxTransferRate(o.MaxTransferRate);
}

}  // namespace

void SftpTransfer::Reset(bool isDownload) {
    CloseLocal();
    running = true;
    download = isDownload;
    total = localPosition = nextOffset = remoteSize = 0;
    checkingFileInFolder = false;
    inFlight = mostInFlight = 0;
    eofAt = kNoEnd;
    complete = 0;
    aheadEnds.clear();
    aheadBytes.clear();
    heldAhead = mostHeldAhead = receivedEnd = 0;
    inOrder = sourceEnded = false;
    failure = 0;
    failureText.Empty();
    lfLines.Reset();
}

void SftpTransfer::CutToWholePrefix() {
    // Pieces beyond a gap are no use to a Resume: the file keeps only what has no hole.
    if (!download || localFile == INVALID_HANDLE_VALUE || inOrder || aheadEnds.empty()) return;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(complete);
    if (SetFilePointerEx(localFile, at, nullptr, FILE_BEGIN)) SetEndOfFile(localFile);
    aheadEnds.clear();
}

void SftpTransfer::CloseLocal() {
    if (localFile != INVALID_HANDLE_VALUE) CloseHandle(localFile);
    localFile = INVALID_HANDLE_VALUE;
}

bool CzevFtpKyrCom::SftpBeginDownload() {
    StartTransferRecord(*this, true);
    if (!SftpCheckPermissions(SftpRemotePath(), 2))
        return SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
    return true;
}

bool CzevFtpKyrCom::SftpBeginUpload() {
    StartTransferRecord(*this, false);
    SftpXfer.total = static_cast<ULONGLONG>(RemoteSize);
    // Resume and append need the size of what is there already, so they look first even
    // without SmartPut.
    bool sent = false;
    if (!SmartPut && !AppendMode && !Resume)
        sent = SftpOpenUploadTarget();
    else
        sent = SftpCheckPermissions(SftpRemotePath(), 2);
    if (!sent) return SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
    return true;
}

bool CzevFtpKyrCom::SftpOpenUploadTarget() {
    DWORD flags = SSH_FXF_WRITE | SSH_FXF_CREAT;
    if (!Resume && !AppendMode && RangeStart == 0) flags |= SSH_FXF_TRUNC;
    return SftpOpenFile(flags);
}

bool CzevFtpKyrCom::SftpOnCheckPermissions(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    if (AbortRequested)
        return SftpEndOperation(sftp::kErrorAborted, ConnectionErrorText(sftp::kErrorAborted));
    if (!SftpXfer.download) return SftpOnUploadCheck(packet, reply, SftpState == 3);
    DWORD status = 0;
    SftpAttrRecord record;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) {
        // A missing file is reported by the server's answer to the OPEN.
        if (status != SSH_FX_NO_SUCH_FILE) {
            if (status == sftp::SSH_FX_OK)
                return SftpEndOperation(kErrorBadReply, CBstrAnsi(sftp::kBadTransferReply));
            return SftpEndWithStatus(status);
        }
    } else if (packet->type == sftp::SSH_FXP_ATTRS && reply.Attrs(record)) {
        if (IsFolder(record))
            return SftpEndOperation(kRemoteIsFolder, ConnectionErrorText(kRemoteIsFolder));
        SftpXfer.remoteSize = SizeOf(record);
    } else {
        return SftpEndOperation(kErrorBadReply, CBstrAnsi(sftp::kBadTransferReply));
    }
    if (!SftpOpenFile(SSH_FXF_READ))
        return SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
    return true;
}

bool CzevFtpKyrCom::SftpOnUploadCheck(CSFTPPacket* packet, sftp::ReplyReader& reply, bool second) {
    SftpTransfer& t = SftpXfer;
    DWORD status = 0;
    SftpAttrRecord record;
    const bool isStatus = packet->type == sftp::SSH_FXP_STATUS && reply.U32(status);
    const bool isAttrs = !isStatus && packet->type == sftp::SSH_FXP_ATTRS && reply.Attrs(record);
    if (!second) {
        if (isAttrs && IsFolder(record)) {
            // Into the folder, under the local file's name.
            std::u16string target(RemotePath.View());
            if (!target.empty()) {
                if (target.back() != u'/') target += u'/';
                // Local names separate folders with "/" alone here.
                target += LocalFileNameOf(LocalPath.View());
            }
            RemotePath = CComBSTR(target);
            if (Resume || AppendMode) {
                // The offset to go on from is the size of that file, not of the folder.
                t.checkingFileInFolder = true;
                return SftpCheckPermissions(SftpRemotePath(), 3) ||
                       SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
            }
        } else if (isAttrs) {
            t.remoteSize = SizeOf(record);
        } else if (isStatus && status != sftp::SSH_FX_OK) {
            // Not there yet: its folder must be one. The folder part is cut by the "/" rule
            // that local paths follow too (up to and including the last "/").
            t.remoteSize = 0;
            return SftpCheckPermissions(
                       SftpRemotePathOf(CComBSTR(LocalFolderOf(RemotePath.View()))), 3) ||
                   SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
        } else if (!isStatus) {
            return SftpEndOperation(kErrorBadReply, CBstrAnsi(sftp::kBadTransferReply));
        }
    } else if (t.checkingFileInFolder) {
        if (!isStatus && !isAttrs)
            return SftpEndOperation(kCannotWritePath, ConnectionErrorText(kCannotWritePath));
        // A file that is not there yet starts at 0.
        t.remoteSize = isAttrs ? SizeOf(record) : 0;
    } else if (isAttrs) {
        if (!IsFolder(record) && !Resume)
            return SftpEndOperation(kFolderPartIsFile, ConnectionErrorText(kFolderPartIsFile));
    } else if (isStatus) {
        const bool goOn = (SshSocket && SshSocket->UploadCheckQuirk()) || Resume ||
                          status == sftp::SSH_FX_OK || status == SSH_FX_NO_SUCH_FILE;
        if (!goOn) {
            LastError = sftp::kErrorServerStatus;
            return SftpEndWithStatus(status);
        }
        t.remoteSize = 0;
    } else {
        return SftpEndOperation(kCannotWritePath, ConnectionErrorText(kCannotWritePath));
    }
    if (!SftpOpenUploadTarget())
        return SftpEndOperation(kNotConnected, ConnectionErrorText(kNotConnected));
    return true;
}

bool CzevFtpKyrCom::SftpOnHandle(CSFTPPacket* packet, sftp::ReplyReader& reply) {
    DWORD status = 0;
    if (packet->type == sftp::SSH_FXP_STATUS && reply.U32(status)) return SftpEndWithStatus(status);
    std::string_view handle;
    if (packet->type != sftp::SSH_FXP_HANDLE || !reply.String(handle))
        return SftpEndOperation(kErrorBadReply, CBstrAnsi(sftp::kBadTransferReply));
    SftpHandle.assign(handle);
    // A handle past the draft's limit is refused, and closed since the server made it.
    if (handle.size() > sftp::kMaxHandleLength)
        SftpFailTransfer(kErrorBadReply, CComBSTR(CBstrAnsi(sftp::kBadTransferReply)));
    else if (AbortRequested)
        SftpFailTransfer(sftp::kErrorAborted, ConnectionErrorText(sftp::kErrorAborted));
    if (SftpXfer.failure != 0) return SftpEndFailedTransfer();
    return SftpXfer.download ? SftpStartReceiving() : SftpStartSending();
}

bool CzevFtpKyrCom::SftpStartReceiving() {
    SftpTransfer& t = SftpXfer;
    t.inOrder = TransferMode == AscII || MemoryTransfer;
    if (SshSocket) SftpReadPipelineLimit = SshSocket->ReadPipelineLimit();
    if (!MemoryTransfer) {
        t.localFile =
            CreateFileW(LocalPath.Length() ? LocalPath.m_str : u"", GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        Resume ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t.localFile == INVALID_HANDLE_VALUE) {
            SftpFailTransfer(kLocalOpenFailed, CComBSTR(CBstrAnsi(kDownloadOpenFailed)));
            return SftpEndFailedTransfer();
        }
        LARGE_INTEGER size{};
        LARGE_INTEGER none{};
        if (!SetFilePointerEx(t.localFile, none, &size, FILE_END)) size.QuadPart = 0;
        t.total = static_cast<ULONGLONG>(size.QuadPart);
        t.localPosition = Resume ? t.total : 0;
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(t.localPosition);
        SetFilePointerEx(t.localFile, at, nullptr, FILE_BEGIN);
        TransferStartTick = TransferLastTick = GetTickCount64();
    }
    t.nextOffset = t.complete = t.localPosition;
    SftpState = 6;
    if (!SftpRequestReads()) return false;
    return true;
}

bool CzevFtpKyrCom::SftpStartSending() {
    SftpTransfer& t = SftpXfer;
    if (Resume) {
        // The bytes already on the server are skipped on both sides.
        t.localPosition = t.nextOffset = t.remoteSize;
    } else if (AppendMode) {
        t.nextOffset = t.remoteSize;
        t.localPosition = static_cast<ULONGLONG>(RestartOffset);
    }
    if (!MemoryTransfer) {
        t.localFile = CreateFileW(LocalPath.Length() ? LocalPath.m_str : u"", GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (t.localFile == INVALID_HANDLE_VALUE) {
            SftpFailTransfer(kLocalOpenFailed, ConnectionErrorText(kLocalOpenFailed));
            return SftpEndFailedTransfer();
        }
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(t.localPosition);
        SetFilePointerEx(t.localFile, at, nullptr, FILE_BEGIN);
        TransferStartTick = TransferLastTick = GetTickCount64();
    }
    SftpState = 5;
    return SftpPumpUpload();
}

void CzevFtpKyrCom::SftpFailTransfer(LONG code, const CComBSTR& text) {
    if (SftpXfer.failure != 0) return;
    SftpXfer.failure = code;
    SftpXfer.failureText = text;
}

bool CzevFtpKyrCom::SftpEndFailedTransfer() {
    // Nothing more is asked for; the answers still on their way are drained by the request
    // table when they come, and the CLOSE's own answer ends the transfer.
    const CComBSTR text = SftpXfer.failureText;
    if (!SftpHandle.empty()) return SftpCloseWithError(SftpXfer.failure, text);
    return SftpEndOperation(SftpXfer.failure, text);
}

LONG CzevFtpKyrCom::SftpFinishLocal(LONG code) {
    SftpTransfer& t = SftpXfer;
    t.running = false;
    if (code != 0) t.CutToWholePrefix();
    t.CloseLocal();
    t.aheadEnds.clear();
    t.aheadBytes.clear();
    t.heldAhead = 0;
    RateClock.End(GetTickCount64());
    if (TempFileName[0] != 0) {
        if (t.download && code == 0) {
            if (const LONG failed = ReadBackTemporaryFile(); failed != 0) code = failed;
        } else {
            DeleteTemporaryFile();
        }
    }
    return code;
}
