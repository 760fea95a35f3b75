// The main object's control channel: the command sender and the reply reader over the control
// socket, with the events they fire.
#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "component/StateText.h"
#include "ftp/ObjectFields.h"
#include "ftp/ReplyText.h"
#include "net/proxy_socket_ssl.h"

namespace {

class ObjectReplyHost final : public FtpReplyHost {
  public:
    explicit ObjectReplyHost(CzevFtpKyrCom& o) : o(o) {}
    int ReceiveControl(char* buffer, int length) override {
        return o.ControlSocket ? o.ControlSocket->Receive(buffer, length, 0) : -1;
    }
    bool FirePreTranslateReply(SHORT& code, CComBSTR& text) override {
        return o.FirePreTranslateReply(&code, &text.m_str);
    }
    bool FireFtpReply(BSTR command, SHORT code, BSTR text) override {
        return o.FireFTPReply(command, code, text);
    }
    LONG CurrentState() override { return o.State; }
    const char* DebugPath() override { return o.DebugFilePath(); }

  private:
    CzevFtpKyrCom& o;
};

class ObjectCommandHost final : public FtpCommandHost {
  public:
    explicit ObjectCommandHost(CzevFtpKyrCom& o) : o(o) {}
    bool FirePreTranslateCommand(CComBSTR& line) override {
        return o.FirePreTranslateCommand(&line.m_str);
    }
    int SendControl(const char* bytes, int length) override {
        return o.SendControlBytes(bytes, length);
    }

  private:
    CzevFtpKyrCom& o;
};

}  // namespace

int CzevFtpKyrCom::SendControlBytes(const char* bytes, int length) {
    if (!ControlSocket) return SOCKET_ERROR;
    const int taken = ControlSocket->Send(bytes, length, 0);
    if (taken > 0) IdleSeconds = 0;
    return taken;
}

FtpSendResult CzevFtpKyrCom::SendCommand(BSTR command) {
    FtpCommandFields fields{LastCommand, AwaitingReply, UTF8Encoding};
    ObjectCommandHost host(*this);
    return FtpSendCommand(fields, host, command);
}

FtpSendResult CzevFtpKyrCom::SendCommandA(const char* command) {
    FtpCommandFields fields{LastCommand, AwaitingReply, UTF8Encoding};
    ObjectCommandHost host(*this);
    return FtpSendCommandA(fields, host, command);
}

// The reader receives on the control socket whichever socket reported the bytes: for FTP
// both pointers name the same one.
LONG CzevFtpKyrCom::ReadServerResponse(CzevWinSocket*) {
    FtpReplyFields fields = ObjectReplyFields(*this);
    ObjectReplyHost host(*this);
    const LONG code = FtpReadServerResponse(fields, host);
    if (code != kFtpReplyOverBounds) return code;
    EndSessionOnReplyFlood();
    return 0;
}

LONG CzevFtpKyrCom::GetServerResponse(CzevWinSocket*) {
    FtpReplyFields fields = ObjectReplyFields(*this);
    ObjectReplyHost host(*this);
    const LONG code = FtpGetServerResponse(fields, host);
    // A reply for the running operation (a keep-alive's is swallowed above and gives 0); a
    // code means the object is still there.
    if (code > 0) IdleSeconds = 0;
    if (code != kFtpReplyOverBounds) return code;
    EndSessionOnReplyFlood();
    return 0;
}

// A server that sends more than any reply may hold is no FTP server to talk to: the attempt or
// the operation ends with 30011 and the connection goes, as a timeout ends it.
void CzevFtpKyrCom::EndSessionOnReplyFlood() {
    constexpr LONG kProtocolError = 30011;
    if (State == Disconnected) return;
    CComBSTR text = ConnectionErrorText(kProtocolError);
    WakeFlags |= 4;
    LastError = kProtocolError;
    if (ActiveControlSocket) ActiveControlSocket->KillTimer(TIMER_SECOND);
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    if (State < Connected || State == ProxyConnecting || IsLogonState(State)) {
        // The logon has not reported yet: Connected carries the failure.
        DeleteControlSockets();
        OperationPending = 0;
        if (!FireConnected(kProtocolError, text)) return;
        if (!SetState(Disconnected)) return;
        FireDisconnected();
        return;
    }
    if (!FireDone(kProtocolError, text)) return;
    VARIANT waitLogoff;
    VariantInit(&waitLogoff);
    waitLogoff.vt = VT_BOOL;
    waitLogoff.boolVal = VARIANT_FALSE;
    Disconnect(waitLogoff);
}

// The end of every operation: a command left unanswered has its late reply dropped, and the
// replies of keep-alive NOOPs already buffered are swallowed.
void CzevFtpKyrCom::ConsumeNoopReplies() {
    FtpReplyFields fields = ObjectReplyFields(*this);
    const std::string debug = ObjectDebugPath(*this);
    FtpNoteOperationEnded(fields, debug.c_str());
}

void CzevFtpKyrCom::ConsumeCommand() {
    FtpReplyFields fields = ObjectReplyFields(*this);
    const std::string debug = ObjectDebugPath(*this);
    FtpConsumeCommand(fields, debug.c_str());
}

bool CzevFtpKyrCom::CollectBanner() {
    if (BannerFired) return true;
    BannerFired = 1;
    CComBSTR text = FtpBannerText(ReplyBuffer);
    return FireBanner(text);
}
