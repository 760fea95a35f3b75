// The SSH socket's slots: notifications in, the transport's reads and writes, the write path
// and the SFTP output queue.
#include "ssh/ssh_socket.h"

#include <algorithm>

#include "component/CzevFtpKyrCom.h"
#include "net/socket_messages.h"

namespace {

// Raw output goes to the network in pieces of at most this.
constexpr int kRawSendPiece = 32768;
// The largest maximum packet we announce for the SFTP channel.
constexpr DWORD kLocalMaxPacketCap = 128000;

std::string Narrow(const CComBSTR& text) {
    return text.Length() ? CBstrAnsi(text.m_str).GetAnsi() : std::string();
}

}  // namespace

CSSHSocket::CSSHSocket(CzevFtpKyrCom* owner)
    : owner_(owner), link_(std::make_unique<TransportLink>(*this)) {
    settings_.encryptionList = Narrow(owner->EncryptionList);
    settings_.hmacList = Narrow(owner->HMacList);
    settings_.compression = owner->Compression;
    settings_.fingerprintAlg = owner->FingerprintAlg;
    // The size is raised to at least 1 while still signed, because a negative one cast to DWORD
    // would turn huge. A setting of 0 thus gives 1, and 200000 gives the cap of 128000.
    const auto bufferSize = static_cast<DWORD>(std::max<LONG>(owner->TransferBufferSize, 1));
    localMaxPacket_ = std::min(bufferSize, kLocalMaxPacketCap);
    // The transport keeps a reference to the link, so the link has to exist first.
    transport_ = std::make_unique<CSSHTransport>(*link_);
}

CSSHSocket::~CSSHSocket() {
    sftpOutput_.Clear();
    // The transport goes before the link it talks to.
    transport_.reset();
}

// Deletes at once only when no handler is on the stack; otherwise it sets the mark that Gone()
// reads and leaves the deletion to the outermost HandlerScope. Either way the caller must not use
// the pointer afterwards.
void CSSHSocket::Release(CSSHSocket* socket) {
    if (socket == nullptr) return;
    if (socket->handlerDepth_ > 0) {
        // Inside one of its own handlers: it goes when that handler unwinds.
        socket->released_ = true;
        socket->KillTimer(TIMER_SECOND);
        return;
    }
    delete socket;
}

CSSHSocket::HandlerScope::~HandlerScope() {
    // Handlers nest (FDSend may call FDReceive, which may call FDConnect), so only the scope that
    // brings the depth to 0 deletes. Each handler declares its scope first: it is destroyed last,
    // and nothing touches a member after the delete.
    if (--socket_.handlerDepth_ == 0 && socket_.released_) delete &socket_;
}

void CSSHSocket::RestartSecondTimer() {
    KillTimer(TIMER_SECOND);
    owner_->IdleSeconds = 0;
    SetTimer(1, TIMER_SECOND);
}

void CSSHSocket::NoteInput() {
    // A session the owner has ended keeps no timer.
    if (owner_->ActiveControlSocket != this || owner_->State == Disconnected) return;
    // A read that completed no message leaves both flags false and so restarts the count, like one
    // that brought other messages.
    if (keepAliveRead_ && !otherMessageRead_ && owner_->State != Connected) return;
    RestartSecondTimer();
}

bool CSSHSocket::Fail(int code) {
    owner_->FdConnectSSH(code, this);
    return false;
}

// Runs after the transport has returned from its read loop, so the owner is not called from the
// middle of it by a failure. A failure takes precedence over a disconnect, and only one of them is
// reported.
void CSSHSocket::ReportTransportOutcome() {
    if (Gone()) return;
    if (pendingFailure_ != 0) {
        const int code = pendingFailure_;
        // Cleared before the call, since the owner may release the socket or come back into it,
        // and the same outcome must not be reported twice.
        pendingFailure_ = pendingDisconnect_ = 0;
        owner_->FdConnectSSH(code, this);
        return;
    }
    if (pendingDisconnect_ != 0) {
        // Before the logon this ends the attempt; after it, the running operation and the
        // session (the main object tells the two apart by its State).
        const int code = pendingDisconnect_;
        pendingDisconnect_ = 0;
        owner_->FdConnectSSH(code, this);
    }
}

void CSSHSocket::FDReceive(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    // A read notification may arrive before the connect one; the connection is then set up here,
    // and the later FDConnect returns early.
    if (!tcpConnected_) {
        FDConnect(error);
        if (Gone()) return;
    }
    dispatcherRan_ = true;
    // Both flags describe the messages of this one read, so they are reset before the transport
    // runs.
    keepAliveRead_ = otherMessageRead_ = false;
    transport_->OnReadable();
    ReportTransportOutcome();
    if (Gone()) return;
    NoteInput();
    // Channel data held back while a key exchange ran goes out once it is over.
    if (channelSendQueue_.GetLength() != 0 && !transport_->KeyExchangeUnderWay()) SendChannelData();
}

void CSSHSocket::FDSend(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    if (error == 0) {
        canSend_ = true;
        // When no read has run since the connection came up, one is made first, so the
        // identification exchange does not depend on a read notification arriving.
        if (!dispatcherRan_) {
            FDReceive(0);
            if (Gone()) return;
        }
        FlushSftpQueue();
        FlushRawOutput();
        while (canSend_ && channelSendQueue_.GetLength() != 0 && sendWindow_ != 0) {
            // A pass that sends nothing ends the loop; the conditions above could otherwise stay
            // true forever.
            if (SendChannelData() == 0) break;
        }
        if (Gone()) return;
    }
    // An error is passed on even while the network is full, but the owner hears of neither before
    // the SFTP channel is ready.
    if ((canSend_ || error != 0) && channelState_ >= kChannelReady) owner_->FdSendSSH(error, this);
}

void CSSHSocket::FlushRawOutput() {
    // No packet layer before the server's identification line.
    if (transport_->PacketLayer() == nullptr) return;
    CByteBuffer& output = Layer().Output();
    while (canSend_ && output.GetLength() != 0) {
        const int piece = static_cast<int>(std::min<DWORD>(output.GetLength(), kRawSendPiece));
        // The base class Send is called because these bytes are already sealed packets; SendData
        // would queue them as channel data again.
        const int sent = CzevWinSocket::Send(output.GetData(), piece, 0);
        if (sent < 1) {
            // Nothing taken counts as a full network: the rest stays in the output, and canSend_
            // remains false until FDSend arrives without an error.
            canSend_ = false;
            break;
        }
        Layer().ConsumeOutput(static_cast<DWORD>(sent));
    }
}

void CSSHSocket::FDAccept(int error) {
    HandlerScope scope(*this);
    if (!Gone()) owner_->FdAcceptSSH(error, this);
}

void CSSHSocket::FDConnect(int error) {
    HandlerScope scope(*this);
    if (Gone() || tcpConnected_) return;
    transport_->OnConnected();
    if (error == 0) {
        tcpConnected_ = true;
        dispatcherRan_ = false;
        // Every step of the logon is a small message that waits for the server's answer:
        // held back for coalescing, each would wait for the peer's delayed acknowledgement.
        const int on = 1;
        ws::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
        return;
    }
    owner_->FdConnectSSH(error, this);
}

void CSSHSocket::FDClose(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    // What the server sent before it closed is read first (its DISCONNECT among it).
    if (tcpConnected_ && !transport_->Failed()) {
        transport_->OnReadable();
        ReportTransportOutcome();
        if (Gone()) return;
    }
    owner_->FdCloseSSH(error, this);
}

void CSSHSocket::FDTimer(UINT_PTR id) {
    HandlerScope scope(*this);
    if (!Gone()) owner_->FdTimerSSH(id, this);
}

int CSSHSocket::Receive(void* buffer, int length, int flags) {
    // Once the channel is requested, an outside caller is told that nothing is there, since
    // reading would take encrypted bytes out of the transport's stream. TransportLink::Receive
    // raises transportReading_ to get past this check.
    if (channelState_ != kChannelNotRequested && !transportReading_) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    return CzevWinSocket::Receive(buffer, length, flags);
}

int CSSHSocket::SendData(const void* buffer, int length, int flags) {
    if (channelState_ < kChannelRequested) return CzevWinSocket::Send(buffer, length, flags);
    if (length > 0) channelSendQueue_.Append(buffer, static_cast<DWORD>(length));
    SendChannelData();
    // The full length is returned even if the window or a key exchange holds the data back: it now
    // sits in channelSendQueue_, and a caller that sent it again would duplicate it.
    return length;
}

std::unique_ptr<CSFTPPacket> CSSHSocket::NewSftpPacket(BYTE type) {
    auto packet = std::make_unique<CSFTPPacket>();
    packet->type = type;
    // Room for the length field, which SendSftpPacket fills in once the body is complete.
    packet->buffer.PutInt(0);
    packet->buffer.PutChar(type);
    return packet;
}

void CSSHSocket::SendSftpPacket(std::unique_ptr<CSFTPPacket> packet) {
    CByteBuffer& bytes = packet->buffer;
    // The field does not count its own four bytes: a 9-byte buffer (length, type and a 4-byte
    // body) gives 5, written big-endian as 0, 0, 0, 5.
    packet->length = bytes.GetLength() - 4;
    BYTE* head = bytes.GetData();
    head[0] = static_cast<BYTE>(packet->length >> 24);
    head[1] = static_cast<BYTE>(packet->length >> 16);
    head[2] = static_cast<BYTE>(packet->length >> 8);
    head[3] = static_cast<BYTE>(packet->length);
    SendSftpData(bytes.GetData(), bytes.GetLength());
}

void CSSHSocket::SendSftpData(const BYTE* bytes, DWORD length) {
    QueueSftpData(bytes, length);
    FlushSftpQueue();
}

void CSSHSocket::QueueSftpData(const BYTE* bytes, DWORD length) {
    sftpOutput_.Append(bytes, length);
}

void CSSHSocket::FlushSftpQueue() {
    // With the channel requested, SendData accepts everything and one pass empties the queue.
    // Before that it is a raw send, which may take a part or nothing, and the remainder waits here
    // in order.
    while (sftpOutput_.GetLength() != 0) {
        const int taken =
            SendData(sftpOutput_.GetData(), static_cast<int>(sftpOutput_.GetLength()), 0);
        if (taken < 1) break;
        sftpOutput_.Consume(static_cast<DWORD>(taken));
    }
    // Reached even with an empty queue, so every flush restarts the idle count.
    RestartSecondTimer();
}

void CSSHSocket::SendKeepAlive() {
    // Skipped silently unless the transport is up, outgoing packets are encrypted and no key
    // exchange runs, during which a global request must not be sent.
    if (!transport_ || transport_->Failed() || transport_->KeyExchangeUnderWay() ||
        transport_->PacketLayer() == nullptr || !Layer().OutgoingKeysActive())
        return;
    SendAnsweredRequest();
    ReportTransportOutcome();
}

bool CSSHSocket::SendAnsweredRequest() {
    Layer().BeginPacket(SSH_MSG_GLOBAL_REQUEST);
    Layer().PutCString("keepalive@openssh.com");
    // The want-reply flag: a server that does not know the request still has to answer, with
    // REQUEST_FAILURE.
    Layer().PutByte(1);
    // Such answers carry no identifier and come in the order of the requests, so counting is the
    // only way to match them.
    ++globalRequestsSent_;
    return SendPacket();
}

int CSSHSocket::TransportLink::Receive(char* buffer, int length, int flags) {
    socket_.transportReading_ = true;
    const int n = socket_.Receive(buffer, length, flags);
    socket_.transportReading_ = false;
    return n;
}

int CSSHSocket::TransportLink::Send(char* buffer, int length, int flags) {
    const int sent = socket_.CzevWinSocket::Send(buffer, length, flags);
    // A short or failed send (a negative result is also below length) means the network is full,
    // which stops the flush loops until the next FDSend.
    if (sent < length) socket_.canSend_ = false;
    return sent;
}

int CSSHSocket::TransportLink::SendData(const char* buffer, int length, int flags) {
    return socket_.CzevWinSocket::Send(buffer, length, flags);
}

void CSSHSocket::TransportLink::FailConnect(int code) {
    // Only the first code is kept, as later ones tend to follow from it; ReportTransportOutcome
    // delivers it after the read.
    if (socket_.pendingFailure_ == 0) socket_.pendingFailure_ = code;
}

void CSSHSocket::TransportLink::ServerDisconnected(int code) {
    if (socket_.pendingDisconnect_ == 0) socket_.pendingDisconnect_ = code;
}

bool CSSHSocket::TransportLink::HostFingerprint(BSTR fingerprint, VARIANT_BOOL* accept) {
    // Gone() is checked after the event, because its handler may release the socket; false then
    // stops the transport even if the key was accepted.
    return socket_.owner_->FireHostFingerprint(fingerprint, accept) && !socket_.Gone();
}

bool CSSHSocket::TransportLink::CryptoInformation(BSTR protocol, BSTR remoteName, BSTR scCipher,
                                                  BSTR csCipher, BSTR keys, VARIANT_BOOL* accept) {
    return socket_.owner_->FireCryptoInformation(protocol, remoteName, scCipher, csCipher, keys,
                                                 accept) &&
           !socket_.Gone();
}
