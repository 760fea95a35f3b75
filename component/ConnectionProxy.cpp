// The session's proxy as the sockets get it, and what it means for data connections.
#include "component/CzevFtpKyrCom.h"
#include "net/proxy_socket_ssh.h"
#include "net/proxy_socket_ssl.h"

namespace {

constexpr LONG kErrorPassiveRequired = 30039;

// Both socket classes take the same five fields.
template <class ProxySocket>
void CopyInto(const CzevFtpKyrCom& session, ProxySocket& socket) {
    if (session.ProxyType == ProxyWindows) {
        socket.ReadWindowsProxySettings();
        return;
    }
    socket.ProxyLogin = CBstrAnsi(session.ProxyLogin.m_str);
    socket.ProxyPassword = CBstrAnsi(session.ProxyPassword.m_str);
    socket.ProxyHostname = CBstrAnsi(session.ProxyHostname.m_str);
    socket.ProxyPort = session.ProxyPort;
    socket.ProxyType = session.ProxyType;
}

}  // namespace

void CzevFtpKyrCom::CopyProxySettings(CProxySocketSSL& socket) {
    CopyInto(*this, socket);
}

void CzevFtpKyrCom::CopyProxySettings(CProxySocketSSH& socket) {
    CopyInto(*this, socket);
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
