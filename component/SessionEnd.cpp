// The end of a session the client decides on: the host's Disconnect (or an Abort of the logon),
// the host's last release inside a call, or a failure that leaves the protocol's state unknown.
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "net/proxy_socket_ssh.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

void CzevFtpKyrCom::DropControlConnection() {
    if (ActiveControlSocket) ActiveControlSocket->KillTimer(TIMER_SECOND);
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    // The sockets stay (one of them may be running the handler that led here): closed, they
    // send nothing more and the next Connect or the destructor deletes them.
    if (ControlSocket) ControlSocket->Close();
    // An SFTP session says goodbye without waiting for the server, as immediate as the close.
    if (SshSocket) SshSocket->CloseWithGoodbye();
}

void CzevFtpKyrCom::EndSession(LONG code) {
    ++SessionEnds;
    WakeFlags |= 4;
    const bool running = OperationPending != 0;
    const bool logon = running && IsLogonState(State);
    // A transfer cut off here keeps what it holds without gaps, for a Resume.
    if (SftpXfer.running) SftpFinishLocal(code);
    DropControlConnection();
    CloseFileHandles();
    if (Job) {
        // The walk ends with the running item: its Done is the walk's only one.
        MultiFileJob* job = Job;
        Job = nullptr;
        DeleteMultiFileJob(job);
    }
    // A host that released the object hears nothing more, but the end still runs to its
    // last step for the blocking call that waits for it.
    const CComBSTR text = ConnectionErrorText(code);
    if (logon) {
        if (!FireConnected(code, text) && !HostReleased) return;
    } else if (running) {
        if (!FireDone(code, text) && !HostReleased) return;
    }
    // The Done above was the one this end owes.
    OperationPending = 0;
    if (!SetState(Disconnected) && !HostReleased) return;
    FireDisconnected();
}
