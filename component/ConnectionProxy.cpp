// The session's proxy as the sockets get it, and what it means for data connections.
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssl.h"

namespace {

constexpr LONG kErrorPassiveRequired = 30039;

}  // namespace

void CzevFtpKyrCom::CopyProxySettings(CProxySocketSSL& socket) {
    if (ProxyType == ProxyWindows) {
        socket.ReadWindowsProxySettings();
        return;
    }
    socket.ProxyLogin = CBstrAnsi(ProxyLogin.m_str);
    socket.ProxyPassword = CBstrAnsi(ProxyPassword.m_str);
    socket.ProxyHostname = CBstrAnsi(ProxyHostname.m_str);
    socket.ProxyPort = ProxyPort;
    socket.ProxyType = ProxyType;
}

bool CzevFtpKyrCom::ControlThroughProxy() const {
    // The control socket holds what ProxyWindows resolved to.
    const ProxyTypes type = ControlSocket ? ControlSocket->ProxyType : ProxyType;
    return type >= ProxySocks4 && type <= ProxySocks4a;
}

LONG CzevFtpKyrCom::PassiveRequiredError() const {
    // The server could not reach a port of ours through the tunnel.
    if (Protocol != SFTP && !Passive && ControlThroughProxy()) return kErrorPassiveRequired;
    return 0;
}
