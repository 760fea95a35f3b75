// What the sockets report to the main object: connect, close, read, accept, write and the
// one-second timer. Any of them may delete the socket that called; none touches it afterwards.
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/DebugLog.h"
#include "component/MessagePump.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "ftp/ObjectFields.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_event_marks.h"
#include "net/socket_messages.h"

namespace {

CComBSTR FromAnsi(const char* text) {
    CBstrAnsi value(text ? text : "");
    CComBSTR out;
    out.Attach(value.Detach());
    return out;
}

}  // namespace

bool CzevFtpKyrCom::OnConnect(int error, CzevWinSocket* socket) {
    if (socket != nullptr && socket == ActiveControlSocket) {
        if (error == 0) {
            ControlConnected = 1;
            // The server's greeting drives the FTP logon from here; SFTP is logged on now.
            if (Protocol == SFTP && IsLogonState(State)) {
                if (!SetState(Connected)) return false;
                if (!FireConnected(0, CComBSTR(u""))) return false;
                WakeFlags |= 16;
            }
            return true;
        }
        WakeFlags |= 4;
        LastError = error;
        std::u16string text(ConnectionErrorText(error).View());
        if (error == 60000 && ControlSocket) {
            text += u": ";
            text += FromAnsi(ControlSocket->LastTlsError()).View();
        }
        CComBSTR textBstr(text);
        ActiveControlSocket->KillTimer(TIMER_SECOND);
        DeleteControlSockets();
        if (!FireConnected(error, textBstr)) return false;
        if (!SetState(Disconnected)) return false;
        return FireDisconnected();
    }
    return OnDataSocketConnect(error, socket);
}

bool CzevFtpKyrCom::OnClose(int error, CzevWinSocket* socket) {
    if (socket != ActiveControlSocket && socket != ControlSocket) {
        DebugLog("OnClose start - Data Connection\r\n");
        return OnDataSocketClose(error, socket);
    }
    if (DownloadFile != INVALID_HANDLE_VALUE) CloseHandle(DownloadFile);
    DownloadFile = INVALID_HANDLE_VALUE;
    Upload.reset();
    DebugLog("OnClose start - Control Connection\r\n");
    socket->KillTimer(TIMER_SECOND);
    if (error != 0) {
        WakeFlags |= 4;
        LastError = error;
    }
    DeleteControlSockets();
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    if (State == Connecting) {
        if (!SetState(Disconnected)) return false;
        const LONG code = error != 0 ? error : 10054;
        if (!FireConnected(code, ConnectionErrorText(code))) return false;
        // Like every failed attempt, this one ends with Disconnected too.
        if (!FireDisconnected()) return false;
    } else {
        if (!SetState(Disconnected)) return false;
        if (!FireDisconnected()) return false;
    }
    WakeFlags |= 32;
    return true;
}

void CzevFtpKyrCom::FdRead(int error, CSSLSocket* socket) {
    if (socket != nullptr && socket == DataSocket) {
        FdReceiveData(error, socket);
        return;
    }
    // Between operations any control input keeps the session up (a keep-alive's answer
    // included); during one only its own replies do (GetServerResponse).
    if (ActiveControlSocket && State == Connected) IdleSeconds = 0;
    FdReceiveSSL(error, socket);
}

void CzevFtpKyrCom::FdSendSSL(int error, CSSLSocket* socket) {
    // Being able to send is no progress: the Timeout count restarts where bytes are handed
    // over (commands, the upload pump), so a peer that stops reading still times out.
    DebugLog("FdSend for SSL start\r\n");
    if (socket != nullptr && socket == DataSocket) {
        if (!FdSendData(error, socket)) return;
    } else if (socket != nullptr && (socket == ControlSocket || socket == ActiveControlSocket)) {
        KeepAliveCounter = 0;
        DebugLog("FdSend for SSL - for Control Connection\r\n");
        if (!ControlConnected) {
            // Not reported up yet: asked again later. The proxy and TLS layers below keep
            // their handshakes' notifications to themselves, so this cannot turn into a loop.
            PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_WRITE);
        } else {
            ControlWritable = 1;
        }
    }
    DebugLog("FdSend for SSL end\r\n");
}

void CzevFtpKyrCom::FdAcceptSSL(int error, CSSLSocket* socket) {
    Codecs.lines.Reset();
    FinalFlush = 0;
    CanCloseData = 0;
    DebugLog("FdAccept for SSL start\r\n");
    if (!OnDataSocketAccept(error, socket)) return;
    DebugLog("FdAccept for SSL end\r\n");
}

void CzevFtpKyrCom::FdConnectSSL(int error, CSSLSocket* socket) {
    Codecs.lines.Reset();
    FinalFlush = 0;
    CanCloseData = 0;
    DebugLog("FdConnect for SSL start, err = %d\r\n", error);
    // A data connection's TLS starts from the data channel, once its transfer command is out.
    if (socket != nullptr && socket == ActiveControlSocket && ProxyType >= 100 &&
        ProxyType <= 103) {
        if (!SetState(ProxyConnecting)) return;
    }
    if (!OnConnect(error, socket)) return;
    DebugLog("FdConnect for SSL end\r\n");
}

void CzevFtpKyrCom::FdCloseSSL(int error, CSSLSocket* socket) {
    HandleCloseSSL(error, socket);
}

bool CzevFtpKyrCom::HandleCloseSSL(int error, CSSLSocket* socket) {
    if (socket != nullptr && socket == DataSocket)
        DebugLog("Closed data connection OK, id=%X\r\n", DebugId(socket));
    DebugLog("FdClose for SSL start\r\n");
    // The session's end fires events in which the host may release the object.
    if (!OnClose(error, socket)) return false;
    DebugLog("FdClose for SSL end\r\n");
    return true;
}

void CzevFtpKyrCom::FdTimerSSL(UINT_PTR id, CSSLSocket* socket) {
    if (id != TIMER_SECOND) return;
    if (KeepAlive != 0) {
        const bool idle = State == Connected && DataSocket == nullptr;
        const bool dataOpen = State != Connected && DataSocket != nullptr;
        if (idle || dataOpen) {
            if (++KeepAliveCounter > KeepAlive) {
                KeepAliveCounter = 0;
                FtpReplyFields fields = ObjectReplyFields(*this);
                FtpNoteKeepAliveSent(fields, State);
                // Straight to the wire: a keep-alive is not the host's command to translate.
                if (ControlSocket) ControlSocket->Send("NOOP\r\n", 6, 0);
            }
        }
    }
    CheckTimeout(socket);
}

bool CzevFtpKyrCom::FireCryptoInformation(CSSLSocket*, const char* protocol, const char* cipher,
                                          bool& accept) {
    VARIANT_BOOL hostAccept = accept ? VARIANT_TRUE : VARIANT_FALSE;
    CComBSTR protocolText = FromAnsi(protocol);
    // The remote name is the SSH negotiation's; TLS leaves it empty.
    CComBSTR remote(u"");
    CComBSTR cipherText = FromAnsi(cipher);
    CComBSTR keys(u"");
    const bool alive =
        FireCryptoInformation(protocolText, remote, cipherText, cipherText, keys, &hostAccept);
    accept = hostAccept != VARIANT_FALSE;
    return alive;
}

bool CzevFtpKyrCom::FireHostCertificate(CSSLSocket*, X509* certificate, LONG errorCode,
                                        const char* errorText, bool& accept) {
    VARIANT_BOOL hostAccept = accept ? VARIANT_TRUE : VARIANT_FALSE;
    ICertificate* object = MakeServerCertificate(certificate);
    CComBSTR text = FromAnsi(errorText);
    const bool alive = FireHostCertificate(object, errorCode, text, &hostAccept);
    if (object != nullptr) object->Release();
    accept = hostAccept != VARIANT_FALSE;
    return alive;
}

void CzevFtpKyrCom::AppendControlReply(const char* bytes, DWORD length) {
    ReplyBuffer.Append(bytes, length);
}

const char* CzevFtpKyrCom::DebugFilePath() {
    // Callers keep the pointer across calls that ask again: the text is replaced only when
    // DebugFile has changed, so an earlier pointer stays valid.
    std::string now = DebugFile.Length() ? DebugUtf8(DebugFile.View()) : std::string();
    if (now != DebugPathUtf8) DebugPathUtf8 = std::move(now);
    return DebugPathUtf8.c_str();
}
