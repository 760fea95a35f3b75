// The session channel that carries SFTP: its open and subsystem request (with the exec
// fallback), flow control both ways, SFTP packets cut out of its data, and its close. The
// checksum channel's messages go to the main object.
#include <algorithm>

#include "component/CzevFtpKyrCom.h"
#include "ssh/ssh_socket.h"

namespace {

constexpr char kExecFallback[] =
    "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
    "test -x /usr/local/lib/sftp-server && exec /usr/local/lib/sftp-server\n"
    "exec sftp-server";
constexpr DWORD kSftpVersion = 3;
// The most data one SSH_MSG_CHANNEL_DATA carries, whatever the server allows: the message
// with its header, padding and what compression may add stays within the packet layer's limit.
constexpr DWORD kChannelDataPieceLimit = CSSHPacketLayer::kMaxPacketLength - 1024;

}  // namespace

bool CSSHSocket::OpenSftpChannel() {
    if (channelOpenSent_) return true;
    channelOpenSent_ = true;
    // A delayed compression method starts with the first message after authentication.
    transport_->OnAuthenticated();
    Layer().BeginPacket(SSH_MSG_CHANNEL_OPEN);
    Layer().PutCString("session");
    Layer().PutUint32(0);
    Layer().PutUint32(receiveWindow_.Available());
    Layer().PutUint32(localMaxPacket_);
    return SendPacket();
}

bool CSSHSocket::SendSubsystemRequest() {
    Layer().BeginPacket(SSH_MSG_CHANNEL_REQUEST);
    Layer().PutUint32(serverChannel_);
    Layer().PutCString("subsystem");
    Layer().PutByte(1);
    Layer().PutCString("sftp");
    channelState_ = kChannelRequested;
    return SendPacket();
}

bool CSSHSocket::SendInitPacket() {
    auto init = NewSftpPacket(SSH_FXP_INIT);
    init->buffer.PutInt(kSftpVersion);
    SendSftpPacket(std::move(init));
    return !transport_->Failed();
}

bool CSSHSocket::OnChannelConfirmed() {
    DWORD recipient = 0, sender = 0, window = 0, maxPacket = 0;
    CByteBuffer& in = Layer().Packet();
    if (!in.TryGetInt(recipient) || !in.TryGetInt(sender) || !in.TryGetInt(window) ||
        !in.TryGetInt(maxPacket))
        return Fail(kSshErrorProtocol);
    if (recipient != 0) return OnCommandChannelConfirmed(recipient, sender);
    if (!channelOpenSent_ || channelState_ != kChannelNotRequested) return Fail(kSshErrorProtocol);
    serverChannel_ = sender;
    sendWindow_ = window;
    serverMaxPacket_ = maxPacket;
    return SendSubsystemRequest();
}

bool CSSHSocket::OnChannelOpenFailure() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    if (recipient != 0) return OnCommandChannelOpenFailure(recipient);
    return Fail(kSshErrorChannelRefused);
}

bool CSSHSocket::OnWindowAdjust() {
    DWORD recipient = 0, amount = 0;
    CByteBuffer& in = Layer().Packet();
    if (!in.TryGetInt(recipient) || !in.TryGetInt(amount)) return Fail(kSshErrorProtocol);
    if (recipient != 0) return true;
    // RFC 4254 caps a window at 2^32 - 1 bytes.
    sendWindow_ = std::min<ULONGLONG>(sendWindow_ + amount, 0xFFFFFFFFull);
    if (channelSendQueue_.GetLength() != 0) SendChannelData();
    return !transport_->Failed();
}

bool CSSHSocket::OnChannelData() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    DWORD length = 0;
    CByteBuffer::Block data = Layer().GetString(&length);
    if (!data) return Fail(kSshErrorProtocol);
    if (recipient != 0) return OnCommandChannelData(recipient, data.get(), length);
    if (channelState_ < kChannelRequested) return Fail(kSshErrorProtocol);
    // Beyond what we allowed the server to send: a broken peer, never a wrapped window.
    if (length > localMaxPacket_ || !receiveWindow_.Take(length)) return Fail(kSshErrorProtocol);
    if (const DWORD amount = receiveWindow_.TopUp(ReceiveWindowFloor()); amount != 0) {
        Layer().BeginPacket(SSH_MSG_CHANNEL_WINDOW_ADJUST);
        Layer().PutUint32(serverChannel_);
        Layer().PutUint32(amount);
        if (!SendPacket()) return false;
    }
    sftpInput_.Append(data.get(), length);

    while (sftpInput_.GetLength() >= 5 ||
           (sftpInput_.GetLength() != 0 && currentPacket_ && currentPacket_->missing > 0)) {
        const int read = ReadSftpPacket();
        if (read < 0) return Fail(kSshErrorProtocol);
        if (read == 0) break;
        if (currentPacket_->missing != 0) continue;
        if (channelState_ == kChannelRequested) {
            // The server's version: the logon goes on once it is whole.
            channelState_ = kChannelReady;
            owner_->FdConnectSSH(0, this);
            if (Gone()) return false;
            owner_->FdSendSSH(0, this);
            if (Gone()) return false;
            canSend_ = true;
            continue;
        }
        if (channelState_ != kChannelReady) break;
        if (!owner_->FdReceiveSSH(currentPacket_.get(), this) || Gone()) return false;
    }
    return true;
}

DWORD CSSHSocket::ReceiveWindowFloor() const {
    // Every READ in flight may come back as a packet of the largest size we allow.
    const ULONGLONG need =
        static_cast<ULONGLONG>(std::max(2, settings_.readPipelineLimit)) * localMaxPacket_;
    return static_cast<DWORD>(std::min<ULONGLONG>(need, SshReceiveWindow::kInitial / 2));
}

int CSSHSocket::ReadSftpPacket() {
    if (currentPacket_ && currentPacket_->missing > 0) {
        const DWORD take =
            std::min(sftpInput_.GetLength(), static_cast<DWORD>(currentPacket_->missing));
        currentPacket_->buffer.Append(sftpInput_.GetData(), take);
        currentPacket_->missing -= static_cast<LONG>(take);
        sftpInput_.Consume(take);
        return 1;
    }
    if (sftpInput_.GetLength() < 5) return 0;
    const BYTE* head = sftpInput_.GetData();
    const DWORD length =
        (DWORD(head[0]) << 24) | (DWORD(head[1]) << 16) | (DWORD(head[2]) << 8) | DWORD(head[3]);
    // Checked before anything is kept: a packet without a type, or larger than any reply.
    if (length == 0 || length > kMaxSftpPacketLength) return -1;
    // The packet before is handled: its buffer, grown to the size of a DATA reply once,
    // takes the next one.
    if (!currentPacket_) currentPacket_ = std::make_unique<CSFTPPacket>();
    CSFTPPacket& packet = *currentPacket_;
    packet.length = length;
    packet.type = head[4];
    packet.buffer.Clear();
    const DWORD body = length - 1;
    const DWORD take = std::min(sftpInput_.GetLength() - 5, body);
    packet.buffer.Append(head + 5, take);
    packet.missing = static_cast<LONG>(body - take);
    sftpInput_.Consume(5 + take);
    return 1;
}

bool CSSHSocket::OnChannelClose() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    if (recipient != 0) return OnCommandChannelClose(recipient);
    if (channelState_ == kChannelClosed) return true;
    channelState_ = kChannelClosed;
    Layer().BeginPacket(SSH_MSG_CHANNEL_CLOSE);
    Layer().PutUint32(serverChannel_);
    if (!SendPacket()) return false;
    BeginDisconnectMessage();
    SendPacket();
    // The server's end of the connection follows; the close path reports it.
    return !transport_->Failed();
}

bool CSSHSocket::OnChannelSuccess() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    if (recipient != 0) return true;
    switch (channelState_) {
        case kChannelNotRequested:
            return SendSubsystemRequest();
        case kChannelRequested:
            if (initSent_) return true;
            initSent_ = true;
            return SendInitPacket();
        default:
            return true;
    }
}

bool CSSHSocket::OnChannelFailure() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    if (recipient != 0) return OnCommandChannelFailure(recipient);
    if (channelState_ != kChannelRequested) return true;
    if (execFallbackTried_) return Fail(kSshErrorBadLogin);
    execFallbackTried_ = true;
    Layer().BeginPacket(SSH_MSG_CHANNEL_REQUEST);
    Layer().PutUint32(serverChannel_);
    Layer().PutCString("exec");
    Layer().PutByte(1);
    Layer().PutCString(kExecFallback);
    // The loop goes on: the answer may already be buffered behind this message.
    return SendPacket();
}

DWORD CSSHSocket::SendChannelData() {
    if (channelState_ < kChannelRequested || transport_->Failed()) return 0;
    // During a key exchange only its own messages may go out.
    if (transport_->KeyExchangeUnderWay()) return 0;
    DWORD total = 0;
    while (channelSendQueue_.GetLength() != 0 && sendWindow_ != 0) {
        const DWORD k = static_cast<DWORD>(std::min<ULONGLONG>(
            std::min({channelSendQueue_.GetLength(), serverMaxPacket_, kChannelDataPieceLimit}),
            sendWindow_));
        if (k < 1) break;
        Layer().BeginPacket(SSH_MSG_CHANNEL_DATA);
        Layer().PutUint32(serverChannel_);
        Layer().PutString(channelSendQueue_.GetData(), k);
        channelSendQueue_.Consume(k);
        sendWindow_ -= k;
        if (!SendPacket()) break;
        total += k;
        if (Layer().Output().GetLength() != 0) canSend_ = false;
    }
    return total;
}
