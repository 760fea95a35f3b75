// Every reply on the control connection goes to the handler of the State the session is in.
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

void CzevFtpKyrCom::FdReceiveSSL(int error, CSSLSocket* socket) {
    // Control traffic counts as activity for the keep-alive.
    KeepAliveCounter = 0;
    DebugLog("FdReceive for SSL start, err = %d\r\n", error);
    CzevWinSocket* from = socket;
    if (from == nullptr || (from != ControlSocket && from != ActiveControlSocket)) return;
    DebugLog("FdReceive for SSL - Control Socket\r\n");
    if (!ControlConnected) {
        // The bytes wait until the connection has been reported up.
        PostMessage(from->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_READ);
        return;
    }
    DebugLog("FdReceive for SSL - state = %d\r\n", static_cast<int>(State));

    LONG code = 0;
    // Reads the reply for the handlers below; false when none is ready yet.
    auto read = [&] { return (code = GetServerResponse(from)) != 0; };
    switch (State) {
        case Connecting:
        case Encrypting:
        case LogonInProgress:
        case ProxyConnecting:
        case SettingDataChannel:
        case ChangingVirtualHost:
            OnLogonReply(from);
            return;
        case GettingDataChannel:
            if (OnPassiveReply(from) != 0) ReplyBuffer.Clear();
            return;
        case ConnectingDataChannel:
            // The reply stays buffered for the State that follows.
            read();
            return;
        case ChangingDirectory:
            if (read()) OnCwdReply(code);
            return;
        case CheckRemoteSize:
            if (read()) OnSizeReply(code);
            return;
        case SettingRestPosition:
            if (read()) OnRestReply(code);
            return;
        case MakingDirectory:
            if (read()) OnMakeDirReply(code);
            return;
        case RemovingFile:
            if (read()) OnRemoveReply(code);
            return;
        case RenamingFile:
            if (read()) OnRenameReply(code);
            return;
        case SettingTransferMode:
            if (read()) OnTypeReply(code);
            return;
        case ListingDirectory:
            if (read()) OnListReply(code);
            return;
        case Receiving:
            if (read()) OnRetrieveReply(code);
            return;
        case Sending:
            if (read()) OnStoreReply(code);
            return;
        case Executing:
            if (!SetState(Connected)) return;
            if (read()) ReplyBuffer.Clear();
            return;
        case Disconnecting:
            // QUIT has been sent: the connection ends here, whatever the server answers.
            if (ActiveControlSocket)
                PostMessage(ActiveControlSocket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_CLOSE);
            else
                FdCloseSSL(0, socket);
            return;
        case ClearingCommandChannel:
            if (read()) OnClearCommandChannelReply(code);
            return;
        case SettingCompression:
            if (!read()) return;
            if ((code < 200 || code > 299) && ModeZStep != 9) ModeZStep = 10;
            NextTransferStep();
            return;
        case CalculatingRemoteCRC:
            if (read()) OnRemoteCRCReply(code);
            return;
        case CheckRemoteDir:
            if (read()) OnCheckDirReply(code);
            return;
        case GettingAttributes:
            if (read()) OnGetAttributesReply(code);
            return;
        case SettingAttributes:
            if (read()) OnSetAttributesReply(code);
            return;
        case Aborting:
            if (read()) OnAbortReply(code, from);
            return;
        case ExecutingSite:
            if (read()) OnSiteReply(code);
            return;
        default:
            // Unsolicited replies have fired their events; nobody waits for them.
            if (read()) {
                DebugLog("FdReceive for SSL - reading and dumping bytes\r\n");
                ReplyBuffer.Clear();
            }
            return;
    }
}
