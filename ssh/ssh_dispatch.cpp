// The socket's message arms for what the transport hands up: user authentication, the
// channels, and the server's global and channel requests.
#include <string_view>

#include "component/CzevFtpKyrCom.h"
#include "ssh/ssh_socket.h"

bool CSSHSocket::OnMessage(int type) {
    if (Gone()) return false;
    if (type == SSH_MSG_REQUEST_SUCCESS || type == SSH_MSG_REQUEST_FAILURE)
        keepAliveRead_ = true;  // our global requests are all keepalive@openssh.com
    else if (type != SSH_MSG_GLOBAL_REQUEST)
        otherMessageRead_ = true;
    bool goOn = true;
    switch (type) {
        case SSH_MSG_SERVICE_ACCEPT:
            goOn = OnServiceAccept();
            break;
        case SSH_MSG_USERAUTH_FAILURE:
            goOn = OnAuthFailure();
            break;
        case SSH_MSG_USERAUTH_SUCCESS:
            goOn = OpenSftpChannel();
            break;
        case SSH_MSG_USERAUTH_BANNER:
            goOn = OnAuthBanner();
            break;
        case SSH_MSG_USERAUTH_PK_OK:
            if (passwordAnswerDue_)
                goOn = OnPasswordChangeRequest();
            else
                goOn = message60IsPkOk_ ? OnPublicKeyAnswer() : OnInfoRequest();
            break;
        case SSH_MSG_GLOBAL_REQUEST:
            goOn = OnGlobalRequest();
            break;
        case SSH_MSG_CHANNEL_OPEN_CONFIRMATION:
            goOn = OnChannelConfirmed();
            break;
        case SSH_MSG_CHANNEL_OPEN_FAILURE:
            goOn = OnChannelOpenFailure();
            break;
        case SSH_MSG_CHANNEL_WINDOW_ADJUST:
            goOn = OnWindowAdjust();
            break;
        case SSH_MSG_CHANNEL_DATA:
            goOn = OnChannelData();
            break;
        case SSH_MSG_CHANNEL_EXTENDED_DATA:
            // Neither channel's error stream is shown anywhere.
            break;
        case SSH_MSG_CHANNEL_CLOSE:
            goOn = OnChannelClose();
            break;
        case SSH_MSG_CHANNEL_REQUEST:
            goOn = OnChannelRequest();
            break;
        case SSH_MSG_CHANNEL_SUCCESS:
            goOn = OnChannelSuccess();
            break;
        case SSH_MSG_CHANNEL_FAILURE:
            goOn = OnChannelFailure();
            break;
        case SSH_MSG_REQUEST_SUCCESS:
        case SSH_MSG_REQUEST_FAILURE:
            goOn = OnRequestAnswered();
            break;
        default:
            // The end of the server's data (96) and the like need nothing; receiving them
            // already counted as input.
            break;
    }
    return goOn && !Gone() && !transport_->Failed();
}

bool CSSHSocket::OnGlobalRequest() {
    DWORD nameLength = 0;
    CByteBuffer::Block name = Layer().GetString(&nameLength);
    if (!name || Layer().Packet().GetLength() < 1) return Fail(kSshErrorProtocol);
    const BYTE wantReply = Layer().GetByte();
    constexpr std::string_view kKeepAlive = "keepalive@openssh.com";
    if (std::string_view(reinterpret_cast<const char*>(name.get()), nameLength) == kKeepAlive)
        keepAliveRead_ = true;
    else
        otherMessageRead_ = true;
    // We grant no global request; one that wants an answer is refused.
    if (!wantReply) return true;
    Layer().BeginPacket(SSH_MSG_REQUEST_FAILURE);
    return transport_->SendAnswer();
}

bool CSSHSocket::OnChannelRequest() {
    DWORD recipient = 0;
    if (!Layer().Packet().TryGetInt(recipient)) return Fail(kSshErrorProtocol);
    DWORD nameLength = 0;
    CByteBuffer::Block name = Layer().GetString(&nameLength);
    if (!name || Layer().Packet().GetLength() < 1) return Fail(kSshErrorProtocol);
    const BYTE wantReply = Layer().GetByte();
    if (!wantReply) return true;
    // Refused on the channel it came for (the server's number of that channel); one for a
    // channel that is no longer ours gets nothing.
    if (recipient != 0 && (!IsCommandChannel(recipient) || commandChannel_ == 0xFFFFFFFF))
        return true;
    const DWORD target = recipient == 0 ? serverChannel_ : commandChannel_;
    Layer().BeginPacket(SSH_MSG_CHANNEL_FAILURE);
    Layer().PutUint32(target);
    return transport_->SendAnswer();
}
