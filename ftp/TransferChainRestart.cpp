// The end of the transfer set-up chain: the SIZE reply, the restart decision with REST, the
// transfer command itself, and switching MODE Z on for the transfer.
#include <cstdio>
#include <cstring>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/TransferMethods.h"
#include "ftp/ControlText.h"
#include "ftp/TransferChainSteps.h"
#include "ftp/TransferCommands.h"

namespace {

constexpr LONG kLocalReadError = 30023;

// A resumed get whose local file already holds every remote byte.
bool LocalFileComplete(const CzevFtpKyrCom& o) {
    return ChainKind(o) == TransferKind::Get && o.Resume && !o.RemoteSizeUnknown &&
           o.RestartOffset >= o.RemoteSize;
}

bool RangeGiven(const CzevFtpKyrCom& o) {
    return o.RangeStart != 0 || o.RangeRemaining != 0;
}

}  // namespace

CComBSTR ChainReplyText(const CByteBuffer& reply, BOOL utf8) {
    if (reply.GetLength() < 5) return CComBSTR(u"");
    const char* start = reply.GetText() + 4;
    if (start[-1] == '\r' || start[-1] == '\n') return CComBSTR(u"");
    return FtpDecodeReplyText(start, static_cast<DWORD>(std::strcspn(start, "\r\n")), utf8 != 0);
}

bool ChainNothingToDo(CzevFtpKyrCom& o) {
    o.ReplyBuffer.Clear();
    return o.EndTransfer(0, CComBSTR(u""));
}

void CzevFtpKyrCom::OnSizeReply(LONG code) {
    if (code < 200 || code > 299) {
        RemoteSizeUnknown = 1;
        if (!SetState(OperationState)) return;
        RemoteSize = 0;
        OpenDataChannel(ActiveControlSocket);
        return;
    }
    LONGLONG size = 0;
    const bool known =
        ParseSizeReply(std::string_view(ReplyBuffer.GetText(), ReplyBuffer.GetLength()), &size);
    // A reply without a usable number leaves the size unknown, never 0: a resumed get would
    // take 0 for a file it already has.
    RemoteSizeUnknown = known ? 0 : 1;
    RemoteSize = known ? size : 0;
    if (LocalFileComplete(*this)) {
        ChainNothingToDo(*this);
        return;
    }
    if (!SetState(OperationState)) return;
    OpenDataChannel(ActiveControlSocket);
}

void CzevFtpKyrCom::SendRest(LONG) {
    if (LocalFileComplete(*this)) {
        ChainNothingToDo(*this);
        return;
    }
    if (ChainKind(*this) == TransferKind::Put && !MemoryTransfer) {
        const LONGLONG remoteSize = RemoteSizeUnknown ? 0 : RemoteSize;
        LONGLONG localSize = 0;
        if (!ProbeUploadSource(LocalPath, &localSize)) {
            // Without the source nothing can be compared or sent: an error, never "done".
            ChainFail(*this, kLocalReadError);
            return;
        }
        RemoteSize = localSize;
        if (RangeStart == 0) {
            if (remoteSize >= localSize) {
                ChainNothingToDo(*this);
                return;
            }
            RestartOffset = remoteSize;
        }
    }
    const LONGLONG position = RangeGiven(*this) ? RangeStart : RestartOffset;
    char command[48];
    std::snprintf(command, sizeof command, "REST %llu", static_cast<unsigned long long>(position));
    ReplyBuffer.Clear();
    if (!SetState(SettingRestPosition)) return;
    SendOrFail(CComBSTR(std::u16string(command, command + std::strlen(command))));
}

void CzevFtpKyrCom::OnRestReply(LONG code) {
    if (code == 200) {
        // The answer to PORT or EPRT: REST comes now.
        SendRest(code);
        return;
    }
    if (code == 350) {
        ConsumeCommand();
        SendTransferCommand();
        return;
    }
    FailWithReply(code);
}

LONG CzevFtpKyrCom::SendTransferCommand() {
    const StatesEnum previous = State;
    PendingError = 0;
    if (!SetState(OperationState)) return 0;
    // Aborted while the steps before it were under way (or from this StateChange): the marker
    // ends the operation with 40551 as after an ABOR.
    if (AbortRequested) {
        EndAbortedTransfer();
        return 0;
    }
    const TransferKind kind = ChainKind(*this);
    // Over implicit TLS the data connection comes first and REST follows it.
    if (kind != TransferKind::Listing && Protocol == FTPSimplicit &&
        previous == GettingDataChannel && (Resume || RangeGiven(*this))) {
        SendRest(0);
        return 0;
    }
    TransferCommandInput in;
    in.kind = kind;
    in.listNames = ListNamesMode != 0;
    in.useMlsd = ServerHasMlst && DirFormat == fmtAuto;
    in.listParams = ListParams.View();
    in.append = AppendMode != 0;
    in.remoteDirPart = RemoteDirPart.View();
    in.remoteFilePart = RemoteFilePart.View();
    in.remotePath = RemotePath.View();
    if (!SendOrFail(CComBSTR(TransferCommand(in)))) return 0;
    TransferCommandSent = 1;
    // Once the command is out, a protected data connection's handshake may start, without
    // waiting for the 150: some servers answer only after it, and a ClientHello ahead of the
    // command makes others reset the connection.
    DataTlsPermitted = 1;
    StartDataTls();
    return 1;
}

bool CzevFtpKyrCom::EnableModeZ(LONG level) {
    const LONG mode = ChainKind(*this) == TransferKind::Listing ? 0 : TransferMode;
    if (const LONG error = Codecs.Begin(mode, true, static_cast<int>(level))) {
        ChainFail(*this, error);
        return false;
    }
    ModeZActive = 1;
    return true;
}
