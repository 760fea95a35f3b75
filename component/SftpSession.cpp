// The main object's side of an SFTP connection: the SSH socket's callbacks, the start of the
// logon's REALPATH of the start directory, keep-alive and the end of a session after the logon.
// The requests and their replies are SftpRequests.cpp's and SftpReplies.cpp's.
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "net/proxy_socket_ssh.h"
#include "net/socket_messages.h"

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
    // A transfer cut off here keeps what it holds without gaps, for a Resume.
    if (SftpXfer.running) SftpFinishLocal(code);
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
    DebugLog("FdSend for SSH start\r\n");
    WakeFlags |= 2;
    // Only bytes handed over restart the Timeout count, not the chance to send them.
    if (SshSocket && SshSocket->SftpQueueHoldsBytes()) SshSocket->FlushSftpQueue();
    // The socket takes data again: a running upload goes on filling its pipeline.
    if (State == Sending && SftpState == 5 && SftpXfer.running) SftpPumpUpload();
}
