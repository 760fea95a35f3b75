// The main object's side of an SFTP connection: the SSH socket's callbacks, the logon's
// REALPATH of the start directory, keep-alive and the end of a session after the logon.
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "net/proxy_socket_ssh.h"
#include "net/socket_messages.h"

namespace {

constexpr BYTE SSH_FXP_REALPATH = 16;
constexpr BYTE SSH_FXP_NAME = 104;
constexpr LONG kErrorBadRequestId = 30025;
constexpr LONG kErrorBadRealPathReply = 30033;

}  // namespace

void CzevFtpKyrCom::FdConnectSSH(int error, CzevWinSocket* socket) {
    DebugLog("FdConnect for SSH start, err = %d\r\n", error);
    if (error == 0) {
        // The server's first SFTP packet has arrived: the logon asks for the start directory.
        if (!SetState(LogonInProgress)) return;
        SftpRealPath(".");
    } else if (IsLogonState(State) || State == Disconnected) {
        if (!OnConnect(error, socket)) return;
    } else {
        if (!EndSftpSession(error)) return;
    }
    DebugLog("FdConnect for SSH end\r\n");
}

bool CzevFtpKyrCom::EndSftpSession(LONG code) {
    WakeFlags |= 4;
    LastError = code;
    if (ActiveControlSocket) ActiveControlSocket->KillTimer(TIMER_SECOND);
    DeleteControlSockets();
    if (OperationPending && !FireDone(code, ConnectionErrorText(code))) return false;
    if (!SetState(Disconnected)) return false;
    if (!FireDisconnected()) return false;
    WakeFlags |= 32;
    return true;
}

void CzevFtpKyrCom::FdCloseSSH(int error, CzevWinSocket* socket) {
    DebugLog("FdClose for SSH start\r\n");
    // Past Connecting the logon has no Connected of its own yet: the attempt ends with one.
    if (IsLogonState(State) && State != Connecting) {
        OnConnect(error != 0 ? error : 10054, socket);
        return;
    }
    OnClose(error, socket);
}

void CzevFtpKyrCom::FdAcceptSSH(int, CzevWinSocket*) {
    DebugLog("FdAccept for SSH start\r\n");
    DebugLog("FdAccept for SSH end\r\n");
}

void CzevFtpKyrCom::FdTimerSSH(UINT_PTR id, CzevWinSocket* socket) {
    if (id != TIMER_SECOND) return;
    // Over SFTP there is no data socket: only the idle session counts.
    if (KeepAlive != 0 && State == Connected && SshSocket) {
        if (++KeepAliveCounter > KeepAlive) {
            KeepAliveCounter = 0;
            SshSocket->SendKeepAlive();
        }
    }
    CheckTimeout(socket);
}

void CzevFtpKyrCom::FdSendSSH(int, CzevWinSocket*) {
    WakeFlags |= 2;
    if (SshSocket) SshSocket->FlushSftpQueue();
}

bool CzevFtpKyrCom::FdReceiveSSH(CSFTPPacket* packet, CzevWinSocket* socket) {
    if (packet == nullptr) {
        WakeFlags |= 4;
        return true;
    }
    // The first version reply never gets here; a later one means nothing.
    if (packet->type == SSH_FXP_VERSION) return true;
    switch (SftpState) {
        case 1:
            return SftpOnVersion();
        case 14:
            return SftpOnRealPath(packet, socket);
        default:
            return true;
    }
}

bool CzevFtpKyrCom::SftpOnVersion() {
    SftpState = 0;
    return true;
}

void CzevFtpKyrCom::SftpRealPath(const char* path) {
    if (SshSocket == nullptr) return;
    auto request = CSSHSocket::NewSftpPacket(SSH_FXP_REALPATH);
    request->buffer.PutInt(SftpRequestId);
    request->buffer.PutCString(path);
    SftpState = 14;
    SshSocket->SendSftpPacket(std::move(request));
}

bool CzevFtpKyrCom::SftpOnRealPath(CSFTPPacket* packet, CzevWinSocket* socket) {
    // Only the logon asks for a path this way.
    if (State != LogonInProgress) return true;
    CByteBuffer& body = packet->buffer;
    DWORD id = 0;
    if (packet->type != SSH_FXP_NAME || !body.TryGetInt(id))
        return OnConnect(kErrorBadRealPathReply, socket);
    const bool expected = id == SftpRequestId;
    ++SftpRequestId;
    if (!expected) return OnConnect(kErrorBadRequestId, socket);
    DWORD count = 0;
    DWORD length = 0;
    CByteBuffer::Block name;
    if (body.TryGetInt(count) && count != 0) name = body.GetString(&length);
    if (!name) return OnConnect(kErrorBadRealPathReply, socket);
    CBstrAnsi path;
    if (UTF8Encoding)
        path.AssignUtf8(reinterpret_cast<const char*>(name.get()), length);
    else
        path = CBstrAnsi(reinterpret_cast<const char*>(name.get()));
    RemotePath.Empty();
    RemotePath.Attach(path.Detach());
    SftpState = 0;
    return OnConnect(0, socket);
}
