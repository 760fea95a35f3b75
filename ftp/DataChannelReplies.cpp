// The replies to a transfer command and the end of the transfer: the 150 opens the local file
// and lets an upload start; the final 226 waits until the data connection's close has been
// handled and every byte of it is on disk; then Done.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/DebugLog.h"
#include "component/MessagePump.h"
#include "component/SocketRelease.h"
#include "ftp/ReplyText.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

// A binary download that ended before every byte SIZE (or the range) promised had come.
constexpr LONG kShortDownload = 30011;

void PostToWindow(CzevWinSocket* socket, WORD event, int error = 0) {
    if (socket != nullptr)
        PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0,
                    MAKELONG(event, static_cast<WORD>(error)));
}

}  // namespace

void CzevFtpKyrCom::OnListReply(LONG code) {
    OnTransferReply(code);
}

void CzevFtpKyrCom::OnRetrieveReply(LONG code) {
    OnTransferReply(code);
}

void CzevFtpKyrCom::OnStoreReply(LONG code) {
    OnTransferReply(code);
}

bool CzevFtpKyrCom::OpenDownloadFile() {
    if (DownloadOpened) return DownloadFile != INVALID_HANDLE_VALUE;
    // Once per transfer: a 150 handled after the data has already been written (the server
    // sent the file and closed before its reply) must not truncate it.
    DownloadOpened = 1;
    DownloadFile =
        CreateFileW(LocalPath.Length() ? LocalPath.m_str : u"", GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    Resume ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    TransferStartTick = TransferLastTick = GetTickCount64();
    if (DownloadFile == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = Resume ? RestartOffset : 0;
    if (!SetFilePointerEx(DownloadFile, at, nullptr, FILE_BEGIN) ||
        (!Resume && !SetEndOfFile(DownloadFile))) {
        CloseHandle(DownloadFile);
        DownloadFile = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

void CzevFtpKyrCom::OnTransferReply(LONG code) {
    const StatesEnum operation = State;
    if (code == 150 || code == 125) {
        if (operation == Receiving && !MemoryTransfer && !DownloadOpened && !OpenDownloadFile()) {
            EndTransfer(30024, ConnectionErrorText(30024));
            return;
        }
        ConsumeCommand();
        if (ReplyBuffer.GetLength() > 0) PostToWindow(ActiveControlSocket, FD_READ);
        if (operation == Sending) {
            StoreStarted = 1;
            if (DataWritable && DataSocket) PostToWindow(DataSocket, FD_WRITE);
        }
        return;
    }
    const bool rangeComplete = operation == Receiving && RangeLength != 0 && RangeRemaining == 0;
    if (code == 226 || code == 250 || rangeComplete) {
        if (AbortRequested) {
            // After ABOR the server has given the data connection up and may wait for this
            // side to close it (a throttled upload would never drain): it goes now.
            DropTransfer();
            CompleteTransfer();
            return;
        }
        if (HoldFinalReply() == 0) CompleteTransfer();
        return;
    }
    if (code == 200) {
        // PORT or EPRT accepted, no restart to send first.
        ConsumeCommand();
        SendTransferCommand();
        return;
    }
    CComBSTR text = FtpReplyErrorText(ReplyBuffer);
    ConsumeCommand();
    // The 426 (or 451) of a transfer the host aborted ends like its 226: with the marker.
    if (AbortRequested) {
        EndAbortedTransfer();
        return;
    }
    EndTransfer(40000 + code, text);
}

// The final reply against the data connection's close.
int CzevFtpKyrCom::HoldFinalReply() {
    CProxySocketSSL* socket = DataSocket;
    if (socket == nullptr) return 0;
    const StatesEnum operation = State;
    if (!CanCloseData) {
        if (operation == ListingDirectory) {
            DebugLog("FdReceive for SSL - 226 on ListingDirectory\r\n");
            DebugLog("FdReceive for SSL - cannot close data yet\r\n");
        }
        // The reply stays buffered and is read again once the close has been handled.
        ReplyBuffer.Clear();
        ReplyBuffer.Append(ReplySnapshot.GetData(), ReplySnapshot.GetLength());
        return 1;
    }
    if (operation == Receiving) {
        // Every expected byte is in and the server has ended the transfer, but keeps the data
        // connection open: whatever it still holds is read, then this side closes.
        FinalFlush = 1;
        if (!PumpData(0, socket)) return 2;
        if (State != operation) return 2;
        if (DataSocket == socket) {
            FlushSocketMessages(socket->GetWindow());
            CanCloseData = 1;
            if (!HandleCloseSSL(0, socket)) return 2;
        }
    } else if (operation == ListingDirectory) {
        DebugLog("FdReceive for SSL - closing data channel\r\n");
        DebugLog("Closing data socket id=%X, sock3=%X\r\n", DebugId(socket),
                 static_cast<unsigned>(socket->GetHandle()));
        CloseDataSocket(true);
    } else {
        FlushSocketMessages(socket->GetWindow());
    }
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    CanCloseData = 0;
    return 0;
}

void CzevFtpKyrCom::CloseDataSocket(bool shutdownFirst) {
    CProxySocketSSL* socket = DataSocket;
    if (socket == nullptr) return;
    FlushSocketMessages(socket->GetWindow());
    // The TLS socket ends its session with close_notify before the TCP end.
    if (shutdownFirst && socket->TlsState != CSSLSocket::kEstablished)
        ws::shutdown(socket->GetHandle(), SD_BOTH);
    socket->Close();
    DeleteSocketObject(socket);
    DataSocket = nullptr;
    CanCloseData = 0;
}

bool CzevFtpKyrCom::OnDataSocketClose(int error, CzevWinSocket* socket) {
    if (socket == nullptr || socket != DataSocket) return true;
    if (error != 0 && PendingError == 0) PendingError = error;
    if (!CanCloseData) {
        // First pass: what the connection still holds is read now.
        FinalFlush = 1;
        DebugLog("OnClose start - Data Connection - before FdReceiveData\r\n");
        if (!PumpData(0, socket)) return false;
        if (DataSocket != socket) return true;
        DebugLog("OnClose start - Data Connection - after FdReceiveData, canclosedata=%d\r\n",
                 CanCloseData);
        if (!CanCloseData) {
            // Again after every notification queued before this close.
            DebugLog("OnClose - cannot close data yet\r\n");
            CanCloseData = 1;
            PostToWindow(socket, FD_CLOSE, error);
            DebugLog("OnClose end, canclosedata=%d\r\n", CanCloseData);
            return true;
        }
    }
    DebugLog("OnClose can close data\r\n");
    // The last ASCII line without a line feed, when the stream's end was not read (this side
    // closes once every announced byte is in).
    if (State == Receiving && !FlushHeldLine(socket)) return false;
    if (DataSocket != socket) return true;
    RateClock.End(GetTickCount64());
    StoreStarted = DataWritable = 0;
    // An upload whose connection the server ended before every byte was handed over.
    if (Upload && !DataSocket->m_uploadFinished && PendingError == 0) PendingError = 10054;
    Upload.reset();
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    CanCloseData = 0;
    if (DownloadFile != INVALID_HANDLE_VALUE) {
        CloseHandle(DownloadFile);
        DownloadFile = INVALID_HANDLE_VALUE;
    }
    // A final reply held for this close is read again now.
    PostToWindow(ActiveControlSocket, FD_READ);
    return true;
}

bool CzevFtpKyrCom::DownloadEndedShort() const {
    // ASCII and EBCDIC counts differ from SIZE by design; an unknown size promises nothing.
    if (Codecs.transferMode == TransferCodecs::kAscii ||
        Codecs.transferMode == TransferCodecs::kEbcdic)
        return false;
    if (RangeLength != 0) return RangeRemaining > 0;
    // The position counts from the start of the remote file (the restart offset or the
    // range's start included), so it ends short of the whole size.
    return !RemoteSizeUnknown && RangeStart + ReceivedBytes < RemoteSize;
}

void CzevFtpKyrCom::CompleteTransfer() {
    const StatesEnum operation = State;
    ConsumeCommand();
    Upload.reset();
    if (DownloadFile != INVALID_HANDLE_VALUE) CloseHandle(DownloadFile);
    DownloadFile = INVALID_HANDLE_VALUE;
    if (!SetState(Connected)) return;
    LONG code = PendingError;
    if (code == 0 && operation == Receiving && !AbortRequested && DownloadEndedShort())
        code = kShortDownload;
    if (operation == Receiving && TempFileName[0] != 0 && code == kShortDownload) {
        // Half a file is no text: GetData hands nothing over.
        DeleteTemporaryFile();
    } else if (operation == Receiving && TempFileName[0] != 0) {
        // GetData: the fetched bytes become the listing text.
        if (const LONG failed = ReadBackTemporaryFile(); failed != 0 && code == 0) code = failed;
    } else if (operation == Sending && TempFileName[0] != 0) {
        DeleteTemporaryFile();
    }
    if (AbortRequested) {
        if (!SetState(Aborting)) return;
        if (SendCommandA("PWD") == FtpSendResult::Refused) FailUnsafeCommand();
        return;
    }
    PendingError = 0;
    if (code != 0) {
        FireDone(code, ConnectionErrorText(code));
        return;
    }
    FireDone(0, CComBSTR(u""));
}
