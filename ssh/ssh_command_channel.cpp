// The command channel: a second session channel that runs one checksum program of the server
// for RemoteCRC. Its output is collected for the main object, which turns it into the result
// when the channel ends; both sides' CHANNEL_CLOSE end it, so the server can free the session.
#include <algorithm>

#include "component/CzevFtpKyrCom.h"
#include "ssh/ssh_socket.h"

namespace {

// The window we grant the command channel and never enlarge: a checksum line is far shorter.
constexpr DWORD kCommandWindow = 32768;

}  // namespace

bool CSSHSocket::OpenCommandChannel(DWORD localNumber) {
    // A channel of an earlier call that still waits for the server's close is forgotten: its
    // late messages carry its own number and are dropped.
    commandLocal_ = localNumber;
    commandChannel_ = 0xFFFFFFFF;
    commandWindow_ = kCommandWindow;
    commandCloseSent_ = false;
    commandEnded_ = false;
    commandEndsAtAnswer_ = 0;
    Layer().BeginPacket(SSH_MSG_CHANNEL_OPEN);
    Layer().PutCString("session");
    Layer().PutUint32(localNumber);
    Layer().PutUint32(kCommandWindow);
    Layer().PutUint32(kCommandWindow);
    return SendPacket();
}

bool CSSHSocket::IsCommandChannel(DWORD recipient) const {
    return commandLocal_ != 0 && recipient == commandLocal_;
}

void CSSHSocket::EndCommandChannel() {
    if (commandEnded_) return;
    commandEnded_ = true;
    owner_->OnRemoteCRCOutput();
}

bool CSSHSocket::OnCommandChannelConfirmed(DWORD recipient, DWORD sender) {
    if (!IsCommandChannel(recipient) || commandChannel_ != 0xFFFFFFFF) return true;
    commandChannel_ = sender;
    const char* command = reinterpret_cast<const char*>(owner_->CrcChannelCommand.GetData());
    Layer().BeginPacket(SSH_MSG_CHANNEL_REQUEST);
    Layer().PutUint32(commandChannel_);
    Layer().PutCString("exec");
    Layer().PutByte(1);
    Layer().PutString(command, owner_->CrcChannelCommand.GetLength());
    return SendPacket();
}

bool CSSHSocket::OnCommandChannelOpenFailure(DWORD recipient) {
    if (!IsCommandChannel(recipient) || commandChannel_ != 0xFFFFFFFF) return true;
    commandLocal_ = 0;  // never opened: nothing to close
    EndCommandChannel();
    return !Gone();
}

bool CSSHSocket::OnCommandChannelData(DWORD recipient, const BYTE* data, DWORD length) {
    if (!IsCommandChannel(recipient) || commandCloseSent_) return true;
    // Beyond the window we granted: a broken peer; what it sent past it is not taken.
    const DWORD taken = std::min(length, commandWindow_);
    commandWindow_ -= taken;
    const DWORD text = static_cast<DWORD>(std::find(data, data + taken, BYTE(0)) - data);
    owner_->CrcChannelOutput.Append(data, text);
    return true;
}

bool CSSHSocket::OnCommandChannelClose(DWORD recipient) {
    if (!IsCommandChannel(recipient)) return true;
    // RFC 4254 5.3: a close is answered with a close unless ours went first. Without it the
    // server keeps the session, and a server with a session limit refuses the next checksum.
    const bool answer = !commandCloseSent_ && commandChannel_ != 0xFFFFFFFF;
    const DWORD serverNumber = commandChannel_;
    commandLocal_ = 0;
    commandChannel_ = 0xFFFFFFFF;
    if (answer) {
        Layer().BeginPacket(SSH_MSG_CHANNEL_CLOSE);
        Layer().PutUint32(serverNumber);
        if (!SendPacket()) return false;
        // A server frees the session only after it has read our close, and may still count it
        // against its limit when the next open arrives right behind. The operation ends when
        // the server has answered a request sent after the close, so the next checksum finds
        // the session gone.
        if (!transport_->KeyExchangeUnderWay()) {
            if (!SendAnsweredRequest()) return false;
            commandEndsAtAnswer_ = globalRequestsSent_;
            return true;
        }
    }
    EndCommandChannel();
    return !Gone();
}

bool CSSHSocket::OnRequestAnswered() {
    ++globalAnswersSeen_;
    if (commandEndsAtAnswer_ == 0 || globalAnswersSeen_ < commandEndsAtAnswer_) return true;
    commandEndsAtAnswer_ = 0;
    EndCommandChannel();
    return !Gone();
}

bool CSSHSocket::OnCommandChannelFailure(DWORD recipient) {
    if (!IsCommandChannel(recipient) || commandCloseSent_ || commandChannel_ == 0xFFFFFFFF)
        return true;
    // The exec request was refused: we close it; the server's close then frees it.
    commandCloseSent_ = true;
    Layer().BeginPacket(SSH_MSG_CHANNEL_CLOSE);
    Layer().PutUint32(commandChannel_);
    if (!SendPacket()) return false;
    EndCommandChannel();
    return !Gone();
}
