// The data pumps on the main object: every read notification of the data socket moves what
// arrived into the local file (or the listing text), every write notification hands the next
// pieces of the local file to the socket, with the transfer's codecs, progress and rate.
#include <algorithm>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/DebugLog.h"
#include "component/SocketRelease.h"
#include "ftp/DownloadPump.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

constexpr int kListingPiece = 32768;
constexpr LONG kOutOfMemory = 8;
constexpr DWORD kProtectedPiece = 16384;

// Reads and drops what the socket has (an upload's connection carries nothing for us but TLS
// records such as session tickets, which must still be read).
void Discard(CzevWinSocket& socket) {
    char scratch[4096];
    while (socket.Receive(scratch, sizeof scratch, 0) > 0) {
    }
}

// Progress of the running transfer; false when it must stop (the host disconnected inside
// the event). The callers hold a reference, so the object outlives the event.
bool Progress(CzevFtpKyrCom& o, LONGLONG position, LONGLONG total) {
    // Bytes have moved: the time the host spends in the event is not the peer's silence.
    o.IdleSeconds = 0;
    const auto p = static_cast<ULONGLONG>(position);
    const auto t = static_cast<ULONGLONG>(total);
    o.NotifyProgress(static_cast<DWORD>(p), static_cast<DWORD>(p >> 32), static_cast<DWORD>(t),
                     static_cast<DWORD>(t >> 32));
    return o.State != Disconnected;
}

// The byte that ends a line's text: the one before its line feed, or the last of a line that
// has not ended yet.
char ByteBeforeEnd(std::string_view held, std::string_view part, bool ended) {
    const size_t lineFeed = ended ? 1 : 0;
    if (part.size() > lineFeed) return part[part.size() - lineFeed - 1];
    return held.empty() ? '\0' : held.back();
}

}  // namespace

bool CzevFtpKyrCom::FdReceiveData(int error, CzevWinSocket* socket) {
    // Bytes that arrived on the data connection restart the Timeout count, a read
    // notification that brought none does not.
    const ULONGLONG moved = RateClock.Moved();
    if (!PumpData(error, socket)) return false;
    if (RateClock.Moved() != moved) IdleSeconds = 0;
    return true;
}

bool CzevFtpKyrCom::PumpData(int error, CzevWinSocket* socket) {
    if (socket == nullptr || socket != DataSocket) return true;
    DebugLog("FdReceive for SSL - Data Socket\r\n");
    if (AbortRequested) {
        DebugLog("FdReceive for SSL - data connection aborted\r\n");
        Discard(*socket);
        PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_CLOSE);
        return true;
    }
    // Until the protected connection's handshake is done, its bytes are the handshake's.
    if (ProtectedDataChannel() && DataSocket->TlsState != CSSLSocket::kEstablished) return true;
    DebugLog("FdReceive for SSL - state = %d\r\n", static_cast<int>(State));
    switch (State) {
        case ListingDirectory:
            return ReceiveListing(socket);
        case Receiving:
            return ReceiveFile(error, socket);
        case Sending:
            Discard(*socket);
            return true;
        default:
            return true;
    }
}

bool CzevFtpKyrCom::ReceiveListing(CzevWinSocket* socket) {
    std::string piece(kListingPiece, '\0');
    std::string lines;
    for (;;) {
        const int count = socket->Receive(piece.data(), kListingPiece, 0);
        if (count < 1) return true;
        DebugLog("FdReceiveData::Read %d bytes\r\n", count);
        CanCloseData = 0;
        RateClock.Count(count, GetTickCount64());
        const BYTE* bytes = reinterpret_cast<const BYTE*>(piece.data());
        DWORD length = static_cast<DWORD>(count);
        if (Codecs.modeZ) {
            Codecs.inflated.Clear();
            const LONG failed = Codecs.inflater.Decompress(bytes, length, Codecs.inflated);
            if (failed != 0) return EndTransfer(failed, ConnectionErrorText(failed));
            bytes = Codecs.inflated.GetData();
            length = Codecs.inflated.GetLength();
        }
        if (length == 0) continue;
        // The listing is bounded, and a piece that passes the bound ends it: never a listing
        // cut silently.
        lines.clear();
        if (!TakeListingPiece(std::string_view(reinterpret_cast<const char*>(bytes), length),
                              lines))
            return DropListing();
        if (lines.empty()) continue;
        IdleSeconds = 0;  // as before Progress: the host's time in the event is not the peer's
        if (!FireListItemsText(lines)) return false;
        if (socket != DataSocket) return true;
    }
}

bool CzevFtpKyrCom::TakeListingPiece(std::string_view piece, std::string& lines) {
    const DWORD limit = ListingTextLimit;
    lines.reserve(ListingLineCarry.GetLength() + piece.size() + piece.size() / 16 + 2);
    // The piece's bytes from here on go to the listing text at the next cut, or at the end.
    size_t keepFrom = 0;
    auto keep = [&](size_t upTo) {
        const bool kept = ListingBuffer.AppendWithin(piece.data() + keepFrom,
                                                     static_cast<DWORD>(upTo - keepFrom), limit);
        keepFrom = upTo;
        return kept;
    };
    // What comes before [from, to) is kept; those bytes go.
    auto drop = [&](size_t from, size_t to) {
        const bool kept = keep(from);
        keepFrom = to;
        return kept;
    };
    for (size_t at = 0; at < piece.size();) {
        const size_t lineFeed = piece.find('\n', at);
        const bool ended = lineFeed != std::string_view::npos;
        const size_t next = ended ? lineFeed + 1 : piece.size();
        const std::string_view part = piece.substr(at, next - at);
        at = next;
        if (ListingLineTooLong) {
            // The rest of a line too long to keep counts toward the bound, and goes.
            if (!drop(at - part.size(), at) || !ListingCharged.AddDropped(part.size(), limit))
                return false;
            ListingLineTooLong = !ended;
            continue;
        }
        const std::string_view held(ListingLineCarry.GetText(), ListingLineCarry.GetLength());
        const size_t raw = held.size() + part.size();
        // A CR before the line feed belongs to the line end.
        const bool cr = ByteBeforeEnd(held, part, ended) == '\r';
        const size_t lineEnd = ended ? 1 + cr : 0;
        const size_t length = raw - lineEnd;
        if (length > kMaxListingLine + (!ended && cr)) {
            // Too long for an entry: what is held of it leaves the text, and the rest follows.
            if (!drop(at - part.size(), at) || !ListingBuffer.ConsumeEnd(held.size()) ||
                !ListingCharged.AddDropped(raw, limit))
                return false;
            ListingLineCarry.Clear();
            ListingLineTooLong = !ended;
            continue;
        }
        if (!ended) {
            // A partial line waits for the next piece, charged as it stands.
            if (!ListingLineCarry.Append(part.data(), static_cast<DWORD>(part.size())))
                return false;
            if (!ListingCharged.HoldLine(std::string_view(ListingLineCarry.GetText(), raw), limit))
                return false;
            continue;
        }
        // Complete lines go to ListItems as CR LF lines. Only the new bytes are searched, so
        // a long line costs no more than its length.
        const size_t lineStart = lines.size();
        lines.append(held).append(part);
        lines.resize(lineStart + length);
        ListingLineCarry.Clear();
        if (!ListingCharged.AddLine(std::string_view(lines).substr(lineStart), lineEnd,
                                    lineEnd == 1, limit))
            return false;
        lines.append("\r\n");
    }
    return keep(piece.size());
}

bool CzevFtpKyrCom::DropListing() {
    // Nothing of a listing that could not be taken whole is handed over, and its memory goes
    // back now rather than with the object.
    ListingBuffer = CByteBuffer();
    ListingLineCarry = CByteBuffer();
    ListingCharged.Reset();
    ListingLineTooLong = 0;
    return EndTransfer(kOutOfMemory, ConnectionErrorText(kOutOfMemory));
}

DownloadSink CzevFtpKyrCom::LocalSink(CzevWinSocket* socket, CByteBuffer& piece) {
    // Without a local file each piece goes to the host (FileTransferData).
    return [this, socket, &piece](const BYTE* data, DWORD length) {
        if (!MemoryTransfer) {
            // The file is made with the first bytes when the 150 has not come yet.
            if (!DownloadOpened && !OpenDownloadFile()) return false;
            const HANDLE file = DownloadFile;
            DWORD written = 0;
            while (length > 0) {
                if (!WriteFile(file, data, length, &written, nullptr) || written == 0) return false;
                data += written;
                length -= written;
            }
            return true;
        }
        piece.Clear();
        if (!piece.Append(data, length)) return false;
        FireFileTransferDataBuffer(piece, false);
        return socket == DataSocket && State != Disconnected;
    };
}

bool CzevFtpKyrCom::FlushHeldLine(CzevWinSocket* socket) {
    if (Codecs.lines.Held() == 0 || (!MemoryTransfer && DownloadFile == INVALID_HANDLE_VALUE))
        return true;
    DownloadPosition position;
    position.restartOffset = RestartOffset;
    CByteBuffer piece(0);
    const CallScope hold(*this);
    const PumpResult result = FinishDownload(LocalSink(socket, piece), position, &Codecs);
    if (HostReleased) return false;
    RestartOffset = position.restartOffset;
    if (result != PumpResult::End && PendingError == 0)
        PendingError = result == PumpResult::CodecFailed ? Codecs.error : 30024;
    return true;
}

bool CzevFtpKyrCom::ReceiveFile(int, CzevWinSocket* socket) {
    // A local file that could not be made has ended the transfer already.
    if (!MemoryTransfer && DownloadOpened && DownloadFile == INVALID_HANDLE_VALUE) return true;
    DownloadPosition position;
    position.rangeStart = RangeStart;
    position.rangeLength = RangeLength;
    position.rangeRemaining = RangeRemaining;
    position.received = ReceivedBytes;
    position.restartOffset = RestartOffset;
    position.remoteSize = RemoteSize;
    position.sizeUnknown = RemoteSizeUnknown != 0;
    position.canCloseData = CanCloseData != 0;
    auto keep = [&] {
        ReceivedBytes = position.received;
        RestartOffset = position.restartOffset;
        RangeRemaining = position.rangeRemaining;
        RemoteSizeUnknown = position.sizeUnknown;
    };
    CByteBuffer piece(0);
    const DownloadSink sink = LocalSink(socket, piece);
    // The host may release the object inside an event: it stays until the pump has returned.
    const CallScope hold(*this);
    const PumpResult result = PumpDownload(
        *socket, sink, position, RateClock,
        [&](LONGLONG at, LONGLONG total) {
            keep();  // the fields are current before the host sees the event
            return Progress(*this, at, total) && socket == DataSocket;
        },
        &Codecs);
    if (HostReleased) return false;
    // The host may have ended the transfer inside an event.
    if (socket != DataSocket || State != Receiving) return true;
    keep();
    if (position.canCloseData && !CanCloseData) {
        CanCloseData = 1;
        // A final reply that came ahead of the last bytes is handled now, even from a server
        // that keeps the data connection open after it.
        if (ReplyBuffer.GetLength() > 0 && ActiveControlSocket)
            PostMessage(ActiveControlSocket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
    }
    switch (result) {
        case PumpResult::WriteFailed:
            return EndTransfer(30024, ConnectionErrorText(30024));
        case PumpResult::CodecFailed:
            return EndTransfer(Codecs.error, ConnectionErrorText(Codecs.error));
        case PumpResult::SocketError: {
            // The connection broke: the transfer ends with its error once the close is handled.
            const int code = WSAGetLastError();
            if (PendingError == 0) PendingError = code;
            CanCloseData = 1;
            PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0,
                        MAKELONG(FD_CLOSE, static_cast<WORD>(code)));
            return true;
        }
        default:
            return true;
    }
}

bool CzevFtpKyrCom::FdSendData(int, CSSLSocket* s) {
    CProxySocketSSL* socket = DataSocket;
    if (s == nullptr || s != socket) return true;
    DebugLog("FdSend for SSL - for Data Connection\r\n");
    if (AbortRequested) {
        Upload.reset();
        DebugLog("FdSend for SSL - data connection aborted\r\n");
        PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_CLOSE);
        return true;
    }
    if (State == Sending || OperationState == Sending) DataWritable = 1;
    if (State != Sending || !StoreStarted) return true;
    // A protected connection carries nothing before its handshake; the handshake's end
    // calls this again.
    if (ProtectedDataChannel() && socket->TlsState != CSSLSocket::kEstablished) return true;
    if (socket->m_uploadFinished) {
        // Under TLS an upload that has ended waits for the server's close.
        if (Upload || socket->TlsState != CSSLSocket::kEstablished) return FinishUpload(socket);
        return true;
    }
    DebugLog("FdSend for SSL - sending more data\r\n");
    if (!Upload) {
        Upload = std::make_unique<UploadPump>(RestartOffset, RemoteSize, RangeStart);
        Upload->UseCodecs(&Codecs);
        if (MemoryTransfer) {
            // Without a local file the host hands each piece over (FileTransferData); its
            // first empty array ends the upload.
            Upload->UseHostSource([this, socket](CByteBuffer& piece) {
                FireFileTransferDataBuffer(piece, true);
                return socket == DataSocket && State == Sending;
            });
        } else if (!Upload->OpenSource(LocalPath.Length() ? LocalPath.m_str : u"")) {
            PendingError = 30023;
            Upload.reset();
            CloseDataSocket(true);
            return true;
        }
        TransferStartTick = TransferLastTick = GetTickCount64();
    }
    const DWORD pieceLimit =
        ProtectedDataChannel() ? kProtectedPiece : static_cast<DWORD>(TransferBufferSize);
    const ULONGLONG moved = RateClock.Moved();
    const CallScope hold(*this);
    UploadPump* pump = Upload.get();
    const UploadResult result =
        pump->Pump(*socket, pieceLimit, RateClock, [&](LONGLONG at, LONGLONG total) {
            RestartOffset = pump->Position();
            return Progress(*this, at, total) && socket == DataSocket && Upload.get() == pump;
        });
    if (HostReleased) return false;
    // What the socket took restarts the Timeout count; a peer that stops reading leaves it.
    if (RateClock.Moved() != moved) IdleSeconds = 0;
    // The host may have ended the transfer inside an event.
    if (socket != DataSocket || Upload.get() != pump) return true;
    RestartOffset = pump->Position();
    ReceivedBytes = pump->BytesSent();
    if (MemoryTransfer && result == UploadResult::Finished) RemoteSize = RestartOffset;
    switch (result) {
        case UploadResult::WouldBlock:
            return true;
        case UploadResult::Finished:
            socket->m_uploadFinished = true;
            return FinishUpload(socket);
        case UploadResult::Stopped:
            return true;
        case UploadResult::ReadFailed:
            PendingError = 30023;
            break;
        case UploadResult::CodecFailed:
            PendingError = Codecs.error;
            break;
        case UploadResult::SocketError:
            PendingError = WSAGetLastError();
            break;
    }
    DebugLog("Closing data socket due to error id=%X, sock2=%X\r\n", DebugId(socket),
             static_cast<unsigned>(socket->GetHandle()));
    Upload.reset();
    CloseDataSocket(true);
    DebugLog("Data socket closed with result %d\r\n", 0);
    return true;
}

bool CzevFtpKyrCom::FinishUpload(CProxySocketSSL* socket) {
    // A throttled socket sends what it still holds first; its next write notification comes
    // once that is out.
    if (socket->QueuedSendBytes() > 0) socket->Send(nullptr, 0, 0);
    if (DataSocket != socket || socket->QueuedSendBytes() > 0) return true;
    RateClock.End(GetTickCount64());
    if (Upload) {
        const LONGLONG end = RangeStart + RemoteSize;
        Upload.reset();
        const CallScope hold(*this);
        if (!MemoryTransfer) Progress(*this, end, end);
        if (HostReleased) return false;
        if (DataSocket != socket) return true;
    }
    StoreStarted = DataWritable = 0;
    if (socket->TlsState == CSSLSocket::kEstablished) {
        // Under TLS the connection ends in both directions: close_notify and the end of
        // sending now, the socket once the server has closed too. Until then its records are
        // read (a TLS 1.3 server's tickets, which the next data connection resumes), and a
        // final reply that comes first waits for that close. Through a proxy the TCP end
        // waits for the server's answer to close_notify: some proxies end both directions
        // at the first end of sending.
        DebugLog("Ending data socket id=%X, sock2=%X\r\n", DebugId(socket),
                 static_cast<unsigned>(socket->GetHandle()));
        socket->EndSending(DataProxyRoute() != ProxyNone);
        return true;
    }
    DebugLog("Closing data socket id=%X, sock2=%X\r\n", DebugId(socket),
             static_cast<unsigned>(socket->GetHandle()));
    // The server takes the file as complete at this close.
    CloseDataSocket(true);
    DebugLog("Data socket closed with result %d\r\n", 0);
    // A final reply that came first was held for this close.
    if (ActiveControlSocket)
        PostMessage(ActiveControlSocket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
    return true;
}
