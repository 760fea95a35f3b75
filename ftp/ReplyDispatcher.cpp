// Every reply on the control connection goes to the handler of the State the session is in.
#include "component/CzevFtpKyrCom.h"
#include "component/StateText.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

using ReplyHandler = void (CzevFtpKyrCom::*)(LONG code);

// The States whose reply, once complete, goes to one handler with its code.
struct StateHandler {
    StatesEnum state;
    ReplyHandler handler;
};

constexpr StateHandler kReplyHandlers[] = {
    {ChangingDirectory, &CzevFtpKyrCom::OnCwdReply},
    {CheckRemoteSize, &CzevFtpKyrCom::OnSizeReply},
    {SettingRestPosition, &CzevFtpKyrCom::OnRestReply},
    {MakingDirectory, &CzevFtpKyrCom::OnMakeDirReply},
    {RemovingFile, &CzevFtpKyrCom::OnRemoveReply},
    {RenamingFile, &CzevFtpKyrCom::OnRenameReply},
    {SettingTransferMode, &CzevFtpKyrCom::OnTypeReply},
    {ListingDirectory, &CzevFtpKyrCom::OnListReply},
    {Receiving, &CzevFtpKyrCom::OnRetrieveReply},
    {Sending, &CzevFtpKyrCom::OnStoreReply},
    {ClearingCommandChannel, &CzevFtpKyrCom::OnClearCommandChannelReply},
    {CalculatingRemoteCRC, &CzevFtpKyrCom::OnRemoteCRCReply},
    {CheckRemoteDir, &CzevFtpKyrCom::OnCheckDirReply},
    {GettingAttributes, &CzevFtpKyrCom::OnGetAttributesReply},
    {SettingAttributes, &CzevFtpKyrCom::OnSetAttributesReply},
    {ExecutingSite, &CzevFtpKyrCom::OnSiteReply},
};

ReplyHandler HandlerOf(StatesEnum state) {
    for (const StateHandler& entry : kReplyHandlers)
        if (entry.state == state) return entry.handler;
    return nullptr;
}

}  // namespace

void CzevFtpKyrCom::FdReceiveSSL(int error, CSSLSocket* socket) {
    // Control traffic counts as activity for the keep-alive.
    KeepAliveCounter = 0;
    DebugLog("FdReceive for SSL start, err = %d\r\n", error);
    CzevWinSocket* from = socket;
    if (from == nullptr || (from != ControlSocket && from != ActiveControlSocket)) return;
    // The session ended (a Disconnect, a Timeout) while this read was held back for an event:
    // what the closed connection still holds belongs to no operation.
    if (State == Disconnected) return;
    DebugLog("FdReceive for SSL - Control Socket\r\n");
    if (!ControlConnected) {
        // The bytes wait until the connection has been reported up.
        PostMessage(from->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
        return;
    }
    DebugLog("FdReceive for SSL - state = %d\r\n", static_cast<int>(State));

    const StatesEnum state = State;
    if (IsLogonState(state)) {
        OnLogonReply(from);  // reads for itself
        return;
    }
    switch (state) {
        case GettingDataChannel:
            if (OnPassiveReply(from) != 0) ReplyBuffer.Clear();
            return;
        case Disconnecting:
            // QUIT has been sent: the connection ends here, whatever the server answers.
            if (ActiveControlSocket)
                PostMessage(ActiveControlSocket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_CLOSE);
            else
                FdCloseSSL(0, socket);
            return;
        case Executing:
            // RawSend: the reply is the host's to read; no Done follows.
            if (!SetState(Connected)) return;
            break;
        default:
            break;
    }

    const LONG code = GetServerResponse(from);
    if (code == 0) return;  // the rest of the reply is still to come
    if (const ReplyHandler handler = HandlerOf(state)) {
        (this->*handler)(code);
        return;
    }
    switch (state) {
        case ConnectingDataChannel:
            // The reply stays buffered for the State that follows.
            return;
        case SettingCompression:
            if ((code < 200 || code > 299) && ModeZStep != 9) ModeZStep = 10;
            NextTransferStep();
            return;
        case Aborting:
            OnAbortReply(code, from);
            return;
        case Executing:
            ReplyBuffer.Clear();
            return;
        default:
            // Unsolicited replies have fired their events; nobody waits for them.
            DebugLog("FdReceive for SSL - reading and dumping bytes\r\n");
            ReplyBuffer.Clear();
            return;
    }
}
