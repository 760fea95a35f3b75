// The transport's message loop: which message is handled where and when.
#include "ssh/ssh_transport.h"

namespace {

// The packet layer's marks besides message numbers.
constexpr int kPacketError = 255;
// How much is read from the socket before the packets in it are opened.
constexpr DWORD kReceiveBatch = 262144;

// Message numbers some RFC assigns (4250, 4252, 4253, 4254, 4256, 4419, 5656); any other gets
// SSH_MSG_UNIMPLEMENTED.
bool IsAssigned(int type) {
    return (type >= 1 && type <= 6) || type == 20 || type == 21 || (type >= 30 && type <= 34) ||
           (type >= 50 && type <= 53) || type == 60 || type == 61 || (type >= 80 && type <= 82) ||
           (type >= 90 && type <= 100);
}

}  // namespace

CSSHTransport::CSSHTransport(SshTransportHost& host) : host_(host) {}

CSSHTransport::~CSSHTransport() {
    OpenSslFunctionTable.OPENSSL_cleanse(exchangeHashInput_.GetData(),
                                         exchangeHashInput_.GetLength());
}

void CSSHTransport::OnConnected() {
    identificationInput_.Clear();
}

void CSSHTransport::Fail(int code) {
    if (failed_) return;
    failed_ = true;
    host_.FailConnect(code);
}

bool CSSHTransport::SendPacket() {
    if (failed_) return false;
    if (!packetLayer_->Send(host_)) {
        Fail(kSshErrorProtocol);
        return false;
    }
    return true;
}

bool CSSHTransport::SendAnswer() {
    if (failed_) return false;
    if (!packetLayer_->SendAnswerPacket()) {
        Fail(kSshErrorProtocol);
        return false;
    }
    packetLayer_->FlushOutput(host_);
    if (packetLayer_->AnswersUnsent() > kMaxAnswersUnsent) {
        Fail(kSshErrorProtocol);
        return false;
    }
    return true;
}

void CSSHTransport::SendUnimplemented(DWORD sequence) {
    packetLayer_->BeginPacket(SSH_MSG_UNIMPLEMENTED);
    packetLayer_->PutUint32(sequence);
    SendAnswer();
}

void CSSHTransport::HandleDisconnect() {
    DWORD reason = 0;
    packetLayer_->Packet().TryGetInt(reason);
    failed_ = true;
    host_.ServerDisconnected(DisconnectCode(reason));
}

int CSSHTransport::DisconnectCode(DWORD reason) {
    // The reasons RFC 4253 names have codes of their own; any other reason the server gives
    // is still the server's choice to end the connection.
    if (reason >= 1 && reason <= kLastDisconnectReason)
        return kSshErrorDisconnectBase + static_cast<int>(reason);
    return kSshErrorDisconnectBase + kDisconnectByApplication;
}

bool CSSHTransport::OnReadable() {
    if (failed_) return false;
    if (phase_ == 0) {
        if (!ExchangeVersion()) return !failed_;
        return OpenReceivedPackets();
    }
    // The socket is read dry a batch at a time, each batch opened before the next is read: the
    // bytes are decrypted while they are still in the cache, and the input stays one batch
    // however much the socket holds (a fast server fills it with megabytes).
    char piece[32768];
    for (;;) {
        bool drained = false;
        for (DWORD taken = 0; taken < kReceiveBatch;) {
            const int received = host_.Receive(piece, sizeof piece, 0);
            if (received <= 0) {
                drained = true;
                break;
            }
            packetLayer_->AppendInput(piece, static_cast<DWORD>(received));
            taken += static_cast<DWORD>(received);
        }
        if (!OpenReceivedPackets()) return false;
        if (drained) return true;
    }
}

bool CSSHTransport::OpenReceivedPackets() {
    while (!failed_) {
        DWORD length = 0;
        const int type = packetLayer_->ReceivePacket(&length);
        if (type == 0) break;
        if (type == kSshMessageNumberZero) {
            SendUnimplemented(packetLayer_->ReceiveSequence() - 1);
            continue;
        }
        const DWORD sequence = packetLayer_->ReceiveSequence() - 1;
        switch (type) {
            case kPacketError:
            case -1:
                Fail(kSshErrorProtocol);
                break;
            case SSH_MSG_DISCONNECT:
                HandleDisconnect();
                break;
            case SSH_MSG_UNIMPLEMENTED:
                break;
            case SSH_MSG_KEXINIT:
                HandleKexInit();
                break;
            case SSH_MSG_KEXDH_REPLY:
                if (kexPhase_ == SshKexPhase::AwaitGroup)
                    HandleGexGroup();
                else if (kexPhase_ == SshKexPhase::AwaitReply && packetLayer_->kexDH &&
                         packetLayer_->kexDH->groupExchange)
                    Fail(kSshErrorBadDhValue);  // a second group for the same exchange
                else if (kexPhase_ == SshKexPhase::AwaitReply &&
                         !(packetLayer_->kexDH && packetLayer_->kexDH->groupExchange))
                    ProcessKexReply();
                else
                    Fail(kSshErrorProtocol);
                break;
            case SSH_MSG_KEX_DH_GEX_REPLY:
                if (kexPhase_ == SshKexPhase::AwaitReply && packetLayer_->kexDH &&
                    packetLayer_->kexDH->groupExchange)
                    ProcessKexReply();
                else
                    Fail(kSshErrorProtocol);
                break;
            case SSH_MSG_NEWKEYS:
                // The packet layer refuses a NEWKEYS for which we sent none.
                if (kexPhase_ == SshKexPhase::AwaitNewKeys)
                    HandleNewKeys();
                else
                    Fail(kSshErrorProtocol);
                break;
            case SSH_MSG_KEXDH_INIT:
            case SSH_MSG_KEX_DH_GEX_INIT:
            case SSH_MSG_KEX_DH_GEX_REQUEST:
                // The client's own messages of a key exchange.
                Fail(kSshErrorProtocol);
                break;
            default:
                if (!IsAssigned(type)) {
                    SendUnimplemented(sequence);
                    break;
                }
                // Before the first new keys only the transport itself may speak.
                if (!keysActive_) {
                    Fail(kSshErrorProtocol);
                    break;
                }
                if (!host_.OnMessage(type)) return false;
                break;
        }
    }
    return !failed_;
}
