// Connect and Disconnect for FTP, FTPS and SFTP: the checks and arguments, the new control socket
// and the start of its connection. The outcome comes back through the socket callbacks.
#include <cstring>
#include <string>

#include "component/ConnectionText.h"
#include "component/CzevFtpKyrCom.h"
#include "component/SocketRelease.h"
#include "ftp/CommandSender.h"
#include "net/client_certificate.h"
#include "net/openssl_fips.h"
#include "net/proxy_socket_ssh.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"

namespace {

bool IsDottedIPv4(const char* name) {
    in_addr address;
    return inet_pton(AF_INET, name, &address) == 1;
}

// The first address of the name when it is an IPv6 one (the connect then goes there).
bool ResolveIPv6(const char* name, USHORT port, sockaddr_in6& out) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // No service name is passed, so the returned address has no port; it is filled in below. A
    // failed lookup returns false, and Connect then takes its IPv4 path by name.
    if (ws::getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    // Only the first entry counts: a name that lists an IPv4 address first gives false even when
    // an IPv6 one follows. The length test guards the copy into out.
    const bool v6 = result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof out;
    if (v6) {
        std::memcpy(&out, result->ai_addr, sizeof out);
        out.sin6_port = htons(port);
    }
    // The address was copied into out, so the list can be freed whether or not it was an IPv6 one.
    ws::freeaddrinfo(result);
    return v6;
}

// A VARIANT argument, followed through one reference.
bool IsMissing(const VARIANT& v) {
    // An optional argument the caller left out arrives as VT_ERROR, so it counts as missing just
    // like VT_EMPTY.
    return v.vt == VT_EMPTY || v.vt == VT_ERROR;
}

const VARIANT& Deref(const VARIANT& v) {
    // Only a reference to another VARIANT is followed. A typed reference such as VT_BSTR |
    // VT_BYREF comes back unchanged, which is why Connect tests those types separately.
    if ((v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT && v.pvarVal) return *v.pvarVal;
    return v;
}

}  // namespace

STDMETHODIMP CzevFtpKyrCom::Connect(VARIANT hostArg, VARIANT portArg, VARIANT protocolArg) {
    const CallScope call(*this);
    // 1.
    if (State != Disconnected) return RaiseError(30001);
    if (FIPS.Length() != 0 && !FipsModeActive) return RaiseError(33016);

    // 2.
    const BOOL utf8 = UTF8Encoding;
    ResetSession();
    UTF8Encoding = utf8;
    AbortRequested = 0;
    TransferStartTick = TransferLastTick = GetTickCount64();

    // 3.
    DeleteControlSockets();
    TypeImageSent = 0;
    SftpReadPipelineLimit = 512;
    BannerFired = 0;
    Codecs.End();
    ModeZActive = 0;
    delete ModeZBuffer;
    ModeZBuffer = new CByteBuffer();

    // 4. On the properties as they are before the arguments.
    const bool needsCertificate = Authentication == authBoth || Authentication == authCertificate ||
                                  Authentication == authSiteCertificate;
    if (Login.Length() == 0 && Authentication != authSiteCertificate) return RaiseError(30007);
    if ((Authentication == authBoth || Authentication == authPassword) && Password.IsEmpty() &&
        Protocol != SFTP)
        return RaiseError(30007);
    if (needsCertificate && Certificate == nullptr) return RaiseError(30007);
    if (Authentication == authKeyboardInteractive && Protocol != SFTP) return RaiseError(30055);
    if (UseIPv6 && ProxyType != ProxyNone) return RaiseError(30051);
    if (ProxyType >= 100 && Protocol != FTP) return RaiseError(30038);

    // 5.
    if (const VARIANT& h = Deref(hostArg); h.vt == VT_BSTR)
        Hostname = CComBSTR(h.bstrVal ? std::u16string_view(h.bstrVal, SysStringLen(h.bstrVal))
                                      : std::u16string_view());
    else if (h.vt == (VT_BSTR | VT_BYREF) && h.pbstrVal)
        Hostname = CComBSTR(std::u16string_view(*h.pbstrVal, SysStringLen(*h.pbstrVal)));
    if (Hostname.Length() == 0) return RaiseError(30028);
    if (!IsMissing(portArg)) {
        VARIANT port;
        VariantInit(&port);
        if (SUCCEEDED(VariantChangeType(&port, &portArg, 0, VT_I4))) Port = port.lVal;
        VariantClear(&port);
    }
    if (const VARIANT& p = Deref(protocolArg); p.vt == VT_I4)
        Protocol = static_cast<ProtocolsEnum>(p.lVal);
    else if (p.vt == VT_I2)
        Protocol = static_cast<ProtocolsEnum>(p.iVal);
    else if (p.vt == (VT_I4 | VT_BYREF) && p.plVal)
        Protocol = static_cast<ProtocolsEnum>(*p.plVal);
    else if (p.vt == (VT_I2 | VT_BYREF) && p.piVal)
        Protocol = static_cast<ProtocolsEnum>(*p.piVal);
    // The same rule for a protocol named by the argument: an FTP-style proxy speaks plain FTP
    // only, and the logon through it would never secure the session the protocol asks for.
    if (ProxyType >= 100 && Protocol != FTP) return RaiseError(30038);

    // 6.
    SessionCredentials.Clear();
    if (needsCertificate && Certificate != nullptr) {
        const ClientCredentialsResult loaded =
            LoadClientCertificate(Certificate, Protocol != SFTP, SessionCredentials);
        if (loaded.hr != S_OK) return loaded.hr;
        if (loaded.errorCode != 0) return RaiseError(loaded.errorCode);
    }

    // 7.
    if (DownloadFile != INVALID_HANDLE_VALUE) CloseHandle(DownloadFile);
    DownloadFile = INVALID_HANDLE_VALUE;

    // 8.
    const std::string host = CBstrAnsi(Hostname.m_str).GetAnsi();
    sockaddr_in6 address6{};
    const bool ipv6 = UseIPv6 && !IsDottedIPv4(host.c_str()) &&
                      ResolveIPv6(host.c_str(), static_cast<USHORT>(Port), address6);

    // 9.
    CzevWinSocket* socket = nullptr;
    CProxySocketSSL* tlsSocket = nullptr;
    CProxySocketSSH* sshSocket = nullptr;
    if (Protocol == SFTP) {
        sshSocket = new CProxySocketSSH(this);
        sshSocket->m_callGuard = &SocketCalls;
        SshSocket = sshSocket;
        socket = sshSocket;
        ActiveControlSocket = socket;
        sshSocket->m_throttle = true;
        sshSocket->m_tickAllowance = MaxTransferRate / 10;
        socket->Create(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        UTF8Encoding = 1;
    } else {
        TlsSocketSettings settings;
        settings.secureMethod = SecureMethod;
        settings.encryption = Encryption;
        if (SSLCipherList.Length() != 0)
            settings.cipherList = CBstrAnsi(SSLCipherList.m_str).GetAnsi();
        if (LocalCertBag.Length() != 0) settings.certBag = CBstrAnsi(LocalCertBag.m_str).GetUtf8();
        settings.host = host;
        settings.implicitFtps = Protocol == FTPSimplicit;
        tlsSocket = new CProxySocketSSL(this, settings);
        tlsSocket->m_callGuard = &SocketCalls;
        ControlSocket = tlsSocket;
        socket = tlsSocket;
        ActiveControlSocket = socket;
        tlsSocket->m_throttle = false;
        socket->Create(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (Protocol != FTP && !tlsSocket->HasConnection()) {
            DeleteControlSockets();
            return RaiseError(30052);
        }
    }
    DebugLog("New control socket created\r\n");
    if (tlsSocket) {
        // Explicit FTPS tells the logon through the pseudo reply when its handshake is done.
        tlsSocket->m_controlChannel = Protocol != FTPSimplicit;
        if (SessionCredentials.certificate) tlsSocket->SetupCertificates(SessionCredentials);
        if (Protocol == FTPSimplicit) tlsSocket->BeginTls(true);
    }

    // 10.
    if (UploadFile != INVALID_HANDLE_VALUE) CloseHandle(UploadFile);
    UploadFile = INVALID_HANDLE_VALUE;
    LastCommand.Empty();
    LastError = 0;
    socket->SetTimer(1, TIMER_SECOND);
    IdleSeconds = 0;
    WakeFlags = 0;
    LogonStep = 0;

    // 11. The attempt runs from its first event on: ending it there ends a Connect.
    OperationPending = 1;
    if (!SetState(Connecting)) return StoppedResult();

    // 12.
    socket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    ControlConnected = 0;
    ControlWritable = 0;
    ReplyBuffer.Clear();
    OperationPending = 1;
    DisconnectedFired = AccountSent = LogonFlag = 0;
    ModeZStep = 0;
    ServerHasMfmt = 0;

    // 13.
    if (tlsSocket) CopyProxySettings(*tlsSocket);
    if (sshSocket) CopyProxySettings(*sshSocket);
    KeepAliveCounter = 0;
    PendingNoops = 0;

    // 14.
    if (!ipv6 && BindIP.Length() != 0) {
        const std::string bindIp = CBstrAnsi(BindIP.m_str).GetAnsi();
        if (IsDottedIPv4(bindIp.c_str())) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, bindIp.c_str(), &local.sin_addr);
            if (ws::bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof local) !=
                0)
                return FailConnectStart(10051);
        }
    }

    // 15.
    DebugLog("Connecting to %s(%d) using protocol %d\r\n", host.c_str(), Port, int(Protocol));

    // 16.
    int started = 0;
    LONG startError = 0;
    if (ipv6) {
        started = socket->ConnectTo(reinterpret_cast<sockaddr*>(&address6), sizeof address6);
        if (started != 0) startError = ws::WSAGetLastError();
    } else {
        started = socket->Connect(host.c_str(), static_cast<USHORT>(Port));
        const LONG own = tlsSocket ? tlsSocket->LastError : sshSocket->LastError;
        if (started != 0) startError = own ? own : WSAGetLastError();
    }
    if (started != 0 && startError != WSAEWOULDBLOCK) return FailConnectStart(startError);

    // 17. and 18.
    return WaitForConnect();
}

// A connection that could not be started: the socket stops and the session is down again.
HRESULT CzevFtpKyrCom::FailConnectStart(LONG error) {
    if (ActiveControlSocket) ActiveControlSocket->KillTimer(TIMER_SECOND);
    DeleteControlSockets();
    OperationPending = 0;
    if (!SetState(Disconnected)) return StoppedResult();
    return RaiseError(error);
}

namespace {

// WaitLogoff: true, true by reference, or any value but empty, missing and null that converts
// to a non-zero 16-bit integer.
bool WaitsForLogoff(const VARIANT& v) {
    if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE;
    if (v.vt == (VT_BOOL | VT_BYREF)) return v.pboolVal && *v.pboolVal != VARIANT_FALSE;
    if (v.vt == VT_EMPTY || v.vt == VT_ERROR || v.vt == VT_NULL) return false;
    VARIANT converted;
    VariantInit(&converted);
    // The number 5 gives true and the text "0" gives false. 70000 does not fit into 16 bits, so
    // the conversion fails and the answer is false.
    const bool yes = SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_I2)) && converted.iVal;
    VariantClear(&converted);
    return yes;
}

// QUIT goes out like any command: offered to the host first, then on the control socket.
class LogoffSender final : public FtpCommandHost {
  public:
    explicit LogoffSender(CzevFtpKyrCom& o) : m_o(o) {}
    bool FirePreTranslateCommand(CComBSTR& line) override {
        BSTR text = line.Detach();
        const bool alive = m_o.FirePreTranslateCommand(&text);
        line.Attach(text);
        return alive;
    }
    int SendControl(const char* bytes, int length) override {
        return m_o.SendControlBytes(bytes, length);
    }

  private:
    CzevFtpKyrCom& m_o;
};

}  // namespace

STDMETHODIMP CzevFtpKyrCom::Disconnect(VARIANT waitLogoff) {
    const CallScope call(*this);
    if (State == Disconnected) return S_OK;
    if (ActiveControlSocket == nullptr) return SetState(Disconnected) ? S_OK : StoppedResult();

    if (WaitsForLogoff(waitLogoff) && Protocol != SFTP && State == Connected && ControlSocket) {
        DeleteSocketObject(DataSocket);
        DataSocket = nullptr;
        CloseFileHandles();
        OperationPending = 0;
        if (!SetState(Disconnecting)) return StoppedResult();
        LogoffSender sender(*this);
        FtpCommandFields fields{LastCommand, AwaitingReply, UTF8Encoding};
        if (FtpSendCommandA(fields, sender, "QUIT") == FtpSendResult::Released)
            return StoppedResult();
        if (Blocking && !Job) {
            WakeFlags = 0;
            int quitCode = 0;
            bool quit = false;
            while (WakeFlags == 0 && LastError == 0 && State != Disconnected &&
                   ActiveControlSocket) {
                if (!PumpMessages(&quitCode)) {
                    quit = true;
                    break;
                }
            }
            if (quit) PostQuitMessage(quitCode);
        }
        // The server's close ends the session.
        return S_OK;
    }

    // What runs ends as broken off: its Done (or a logon's Connected) comes before
    // Disconnected, and a blocking call waiting for it returns that error.
    EndSession(40551);
    return S_OK;
}
