// Opening the data connection of a transfer: PASV/EPSV and the connect to the server, or
// PORT/EPRT and the listener the server connects to; the data socket's TLS, which resumes the
// control connection's session; and the connect and accept callbacks of the data socket.
#include <arpa/inet.h>

#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/MessagePump.h"
#include "component/PropertyRules.h"
#include "component/SocketRelease.h"
#include "ftp/DataAddress.h"
#include "ftp/DataSocket.h"
#include "ftp/ReplyText.h"
#include "net/proxy_handshake.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

std::string Ansi(const CComBSTR& text) {
    return text.Length() ? CBstrAnsi(text.m_str).GetAnsi() : std::string();
}

bool LocalAddressOf(CzevWinSocket* socket, sockaddr_storage* address) {
    *address = {};
    int length = sizeof(*address);
    return socket &&
           ws::getsockname(socket->GetHandle(), reinterpret_cast<sockaddr*>(address), &length) == 0;
}

bool PeerAddressOf(CzevWinSocket* socket, sockaddr_storage* address) {
    *address = {};
    int length = sizeof(*address);
    return socket &&
           ws::getpeername(socket->GetHandle(), reinterpret_cast<sockaddr*>(address), &length) == 0;
}

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    return text;
}

bool IsListing(StatesEnum operation) {
    return operation == ListingDirectory;
}

// PASV, EPSV, PORT or EPRT: 1 when it went out.
LONG SendDataCommand(CzevFtpKyrCom& o, const char* command) {
    switch (o.SendCommandA(command)) {
        case FtpSendResult::Sent:
            return 1;
        case FtpSendResult::Refused:
            o.FailUnsafeCommand();
            return 0;
        case FtpSendResult::Released:
            return 0;
    }
    return 0;
}

// The proxy settings go with the socket, which runs the handshake to the server's host.
int ConnectDataThroughProxy(CProxySocketSSL& socket, const std::string& host, USHORT port,
                            const sockaddr_storage* local, bool reuse) {
    if (const int error = PrepareForData(socket, AF_INET, local, reuse); error != 0) return error;
    if (socket.Connect(host.c_str(), port) == 0) return 0;
    const int error = socket.LastError ? socket.LastError : WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : error;
}

}  // namespace

ProxyTypes CzevFtpKyrCom::DataProxyRoute() const {
    // The FTP-style proxies carry data connections as the server offers them.
    if (ProxyType >= ProxyFTPSite || !ControlThroughProxy()) return ProxyNone;
    return ControlSocket ? ControlSocket->ProxyType : ProxyType;
}

bool CzevFtpKyrCom::ProtectedDataChannel() const {
    return Protocol == FTPSwithdata || (Protocol == FTPSimplicit && !ClearDataChannel);
}

void CzevFtpKyrCom::DropTransfer() {
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    CanCloseData = 0;
    if (DownloadFile != INVALID_HANDLE_VALUE) CloseHandle(DownloadFile);
    DownloadFile = INVALID_HANDLE_VALUE;
    Upload.reset();
    RateClock.Reset();
    TransferCommandSent = 0;
}

bool CzevFtpKyrCom::EndTransfer(LONG code, BSTR text) {
    DropTransfer();
    CComBSTR kept(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    if (!SetState(Connected)) return false;
    return FireDone(code, kept);
}

void CzevFtpKyrCom::DiscardSocket(CzevWinSocket* socket, bool deleteObject) {
    if (socket == nullptr) return;
    FlushSocketMessages(socket->GetWindow());
    if (socket != DataSocket && DataSocket != nullptr) FlushSocketMessages(DataSocket->GetWindow());
    if (socket == DataSocket)
        DebugLog("Closing data socket id=%X, sock4=%X\r\n", DebugId(socket),
                 static_cast<unsigned>(socket->GetHandle()));
    socket->Close();
    if (deleteObject) delete socket;
}

CProxySocketSSL* CzevFtpKyrCom::NewDataSocket() {
    DeleteSocketObject(DataSocket);
    DataSocket = nullptr;
    StoreStarted = DataWritable = CanCloseData = 0;
    DataTlsPermitted = DataConnectionUp = 0;
    RefusedDataConnections = 0;
    if (Protocol != FTP && (ControlSocket == nullptr || !ControlSocket->HasConnection())) {
        EndTransfer(30052, ConnectionErrorText(30052));
        return nullptr;
    }
    TlsSocketSettings settings;
    settings.secureMethod = SecureMethod;
    settings.encryption = Encryption;
    settings.cipherList = Ansi(SSLCipherList);
    settings.certBag = LocalCertBag.Length() ? CBstrAnsi(LocalCertBag.m_str).GetUtf8() : "";
    settings.host = Ansi(Hostname);
    settings.ownContext = false;
    auto* socket = new CProxySocketSSL(this, settings);
    DataSocket = socket;
    socket->m_callGuard = &SocketCalls;
    socket->TlsState = CSSLSocket::kPlain;
    socket->m_handshakePermitted = false;
    socket->m_transportConnected = false;
    socket->m_uploadFinished = false;
    // The socket core refills both budgets every 100 ms from the first connect or accept on.
    // Throttled from its start even without a limit (allowance 0), so that a limit put while
    // the transfer runs takes hold at once.
    socket->m_throttle = true;
    socket->m_tickAllowance = ThrottleTickAllowance(MaxTransferRate);
    socket->m_sendBudget = socket->m_receiveBudget = 0;
    if (ProtectedDataChannel()) {
        // The server sees the control connection's session resumed (servers may insist).
        if (!socket->UseSessionOf(*ControlSocket)) {
            EndTransfer(30052, ConnectionErrorText(30052));
            return nullptr;
        }
        if (SessionCredentials.certificate) socket->SetupCertificates(SessionCredentials);
    }
    DebugLog("New data socket created, id=%X\r\n", DebugId(socket));
    return socket;
}

LONG CzevFtpKyrCom::OpenDataChannel(CzevWinSocket* control) {
    DropTransfer();
    DownloadOpened = 0;
    FinalFlush = 0;
    CanCloseData = 0;
    // The chain has prepared the codecs for this transfer (Codecs.Begin).
    if (IsListing(OperationState)) ClearListingText();

    sockaddr_storage local{};
    LocalAddressOf(control, &local);
    // The family follows the control connection: PASV and PORT cannot carry IPv6.
    const bool ipv6 = local.ss_family == AF_INET6;

    if (Passive) {
        PassiveExtended = UseIPv6 || ipv6;
        ReplyBuffer.Clear();
        if (!SetState(GettingDataChannel)) return 0;
        return SendDataCommand(*this, PassiveExtended ? "EPSV" : "PASV");
    }

    CProxySocketSSL* socket = NewDataSocket();
    if (socket == nullptr) return 0;
    if (!ipv6 && BindIP.Length() != 0) {
        const std::string bindIp = Ansi(BindIP);
        ApplyBindIP(&local, bindIp.c_str());
    }
    SetAddressPort(&local, 0);
    sockaddr_storage listening{};
    const int error =
        ListenForData(*socket, local, &DataPortCursor, MinDataPort, MaxDataPort, &listening);
    if (error != 0) {
        DebugLog("Error binding port for data transfer: %d.", error);
        EndTransfer(30053, ConnectionErrorText(30053));
        return 0;
    }
    DebugLog("Data socket listening in on port %d, id=%X\r\n",
             static_cast<int>(AddressPort(listening)), DebugId(socket));
    const std::string command = ActiveCommand(listening, UseIPv6 != 0);
    ReplyBuffer.Clear();
    const bool restart = Resume || RangeStart != 0 || RangeRemaining != 0;
    if (!SetState(!IsListing(OperationState) && restart ? SettingRestPosition : OperationState))
        return 0;
    return SendDataCommand(*this, command.c_str());
}

LONG CzevFtpKyrCom::OnPassiveReply(CzevWinSocket* control) {
    const LONG code = GetServerResponse(control);
    if (code == 0) return 0;
    const std::string reply(ReplyBuffer.GetText(), ReplyBuffer.GetLength());
    PassiveOffer offer;
    sockaddr_storage controlPeer{};
    sockaddr_storage target{};
    // Through a relay the control connection's peer is the relay, which also forwards the
    // passive ports; through a tunnel it is the proxy, and the tunnel leads on.
    const ProxyTypes route = DataProxyRoute();
    const bool tunnel = CProxyHandshake::Tunnels(route);
    const bool toControlPeer = StrictHost != 0 || route == ProxyRelay;
    const bool usable = code >= 220 && code <= 229 &&
                        ParsePassiveReply(reply, PassiveExtended != 0, &offer) &&
                        PeerAddressOf(ControlSocket, &controlPeer) &&
                        PassiveTarget(offer, toControlPeer, controlPeer, &target);
    if (!usable) {
        CComBSTR text = FtpReplyErrorText(ReplyBuffer);
        ReplyBuffer.Clear();
        EndTransfer(40000 + code, text);
        return 0;
    }

    CProxySocketSSL* socket = NewDataSocket();
    if (socket == nullptr) return 0;
    if (tunnel) CopyProxySettings(*socket);
    ReplyBuffer.Clear();
    FlushSocketMessages(socket->GetWindow());

    // The local end: PasvPort for a server port not bound for last time (a port in TIME_WAIT
    // with the same server port would refuse the connect), BindIP for IPv4.
    sockaddr_storage local{};
    LocalAddressOf(ControlSocket, &local);
    SetAddressPort(&local, 0);
    bool bindLocal = false;
    bool reuse = false;
    if (PasvPort != 0 && (LastPasvPort == 0 || offer.port != LastPasvPort)) {
        SetAddressPort(&local, static_cast<USHORT>(PasvPort));
        LastPasvPort = offer.port;
        bindLocal = reuse = true;
    }
    if (local.ss_family == AF_INET && BindIP.Length() != 0) {
        const std::string bindIp = Ansi(BindIP);
        sockaddr_storage before = local;
        ApplyBindIP(&local, bindIp.c_str());
        bindLocal = bindLocal || !SameHost(before, local);
    }
    if (local.ss_family != target.ss_family) bindLocal = false;

    // Through a tunnel the proxy resolves the server's name (the proxy is the control peer).
    const std::string host = tunnel && StrictHost ? Ansi(Hostname) : AddressText(target);
    if (StrictHost)
        DebugLog("Data socket (stricthost substitution) connecting to %s %d, id=%X\r\n", host,
                 static_cast<int>(AddressPort(target)), DebugId(socket));
    else
        DebugLog("Data socket connecting to %s %d, id=%X\r\n", host,
                 static_cast<int>(AddressPort(target)), DebugId(socket));
    const int error = tunnel ? ConnectDataThroughProxy(*socket, host, AddressPort(target),
                                                       bindLocal ? &local : nullptr, reuse)
                             : ConnectForData(*socket, target, bindLocal ? &local : nullptr, reuse);
    if (error == WSAEADDRINUSE) {
        EndTransfer(10048, ConnectionErrorText(10048));
        return 0;
    }
    if (error != 0) {
        EndTransfer(error, ConnectionErrorText(error));
        return 0;
    }

    // Listings and implicit FTPS wait for the connection; a plain get or put sends its command
    // now; a restart sends REST once the connection is up (CheckRemoteSize marks that).
    if (Protocol == FTPSimplicit || IsListing(OperationState)) return 1;
    if (Resume || RangeStart != 0 || RangeRemaining != 0) {
        if (!SetState(CheckRemoteSize)) return 0;
        return 1;
    }
    if (!SetState(OperationState)) return 0;
    SendTransferCommand();
    return 1;
}

void CzevFtpKyrCom::StartDataTls() {
    CProxySocketSSL* socket = DataSocket;
    if (socket == nullptr || !ProtectedDataChannel() || !DataTlsPermitted || !DataConnectionUp ||
        socket->TlsState != CSSLSocket::kPlain)
        return;
    socket->BeginTls(true);
    socket->m_handshakePermitted = true;
    // Through the socket's window, so the handshake never runs inside the caller's stack. A
    // write notification drives a handshake and leaves the socket's buffers alone (a connect
    // notification would empty them, were it replayed once the upload has begun).
    PostMessage(socket->GetWindow(), WM_SOCKET_NOTIFY, 0, FD_WRITE);
}

bool CzevFtpKyrCom::OnDataSocketConnect(int error, CzevWinSocket* socket) {
    if (socket == nullptr || socket != DataSocket) return true;
    RateClock.Reset();
    if (error != 0) {
        const bool idle = State == Connected;
        DeleteSocketObject(DataSocket);
        DataSocket = nullptr;
        CanCloseData = 0;
        if (idle) return true;
        // The transfer command is out: the server's answer to it says why (a missing file
        // closes the passive port at once) and keeps the replies in step; the connect error
        // stands when the server reports success.
        if (AwaitingReply && State == OperationState) {
            if (PendingError == 0) PendingError = error;
            return true;
        }
        std::u16string text(u"Data Socket: ");
        text += ConnectionErrorText(error).View();
        return EndTransfer(error, CComBSTR(std::u16string_view(text)));
    }
    if (DataConnectionUp) return true;  // the TLS handshake's end, reported after the connect
    DataConnectionUp = 1;
    StartDataTls();
    switch (State) {
        case GettingDataChannel:
        case ConnectingDataChannel:
            SendTransferCommand();
            return true;
        case CheckRemoteSize:
            SendRest(150);
            return true;
        default:
            return true;
    }
}

bool CzevFtpKyrCom::OnDataSocketAccept(int error, CSSLSocket* socket) {
    if (socket == nullptr || socket != DataSocket) return true;
    if (error != 0) return OnDataSocketConnect(error, socket);
    if (DataConnectionUp) return true;
    sockaddr_storage controlPeer{};
    PeerAddressOf(ControlSocket, &controlPeer);
    int refused = 0;
    const bool accepted = AcceptDataConnection(*socket, controlPeer, &refused);
    RefusedDataConnections += refused;
    if (refused != 0) DebugLog("Data connection from another host refused (%d)\r\n", refused);
    if (!accepted) return true;  // the control peer's connection has not come yet
    RateClock.Reset();
    DataConnectionUp = 1;
    socket->m_transportConnected = true;
    StartDataTls();
    // What the server sent before the accept was noticed is read now.
    if (State == Receiving) return FdReceiveData(0, socket);
    return true;
}
