#include "net/proxy_socket_ssh.h"

#include "component/SocketRelease.h"
#include "net/connect_outcome.h"

int CProxySocketSSH::Connect(const char* host, USHORT port) {
    // A SOCKS4 target that does not resolve fails with the resolver's own error here; the
    // FTP-style proxies are no tunnel an SSH connection could use.
    ProxySettings settings;
    TakeSettings(host, port, settings);
    const LONG refused = m_handshake.Begin(std::move(settings), host, port, WSAEINVAL, false);
    if (refused != 0) return Refuse(refused);
    // A name is resolved on a thread of its own; its outcome comes as a connect notification.
    return ConnectOutcome(
        CSSHSocket::Connect(m_handshake.ConnectHost().c_str(), m_handshake.ConnectPort()),
        LastError);
}

int CProxySocketSSH::RawReceive(void* buffer, int length) {
    return CzevWinSocket::Receive(buffer, length, 0);
}

int CProxySocketSSH::RawSend(const void* buffer, int length) {
    return CzevWinSocket::Send(buffer, length, 0);
}

void CProxySocketSSH::Apply(ProxyStep step, int error) {
    switch (step) {
        case ProxyStep::Ignore:
        case ProxyStep::Handled:
        case ProxyStep::PassOn:
            return;
        case ProxyStep::Failed: {
            const LONG code = m_handshake.FailureCode();
            WSASetLastError(code);
            CzevWinSocket::Close();
            CSSHSocket::FDConnect(code);
            return;
        }
        case ProxyStep::TunnelReady:
            // The owner may release the socket in any of these calls; the scope of the caller
            // keeps it until they have all returned.
            CSSHSocket::FDConnect(error);
            if (Gone()) return;
            CSSHSocket::FDSend(error);
            if (!Gone() && m_handshake.Surplus()) CSSHSocket::FDReceive(error);
            return;
    }
}

void CProxySocketSSH::FDConnect(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    const ProxyStep step = m_handshake.OnConnect(error, *this);
    if (step == ProxyStep::PassOn)
        CSSHSocket::FDConnect(error);
    else
        Apply(step, error);
}

void CProxySocketSSH::FDSend(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    const ProxyStep step = m_handshake.OnWritable(*this);
    if (step == ProxyStep::PassOn)
        CSSHSocket::FDSend(error);
    else
        Apply(step, error);
}

void CProxySocketSSH::FDReceive(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    const ProxyStep step = m_handshake.OnReadable(*this);
    if (step == ProxyStep::PassOn)
        CSSHSocket::FDReceive(error);
    else
        Apply(step, error);
}

void CProxySocketSSH::FDClose(int error) {
    HandlerScope scope(*this);
    if (Gone()) return;
    const ProxyStep step = m_handshake.OnClose();
    if (step == ProxyStep::PassOn)
        CSSHSocket::FDClose(error);
    else
        Apply(step, error);
}

int CProxySocketSSH::Receive(void* buffer, int length, int flags) {
    if (m_handshake.Surplus()) {
        const int count = m_handshake.TakeSurplus(buffer, length);
        PostNotify(FD_READ);
        return count;
    }
    return CSSHSocket::Receive(buffer, length, flags);
}

void DeleteSocketObject(CProxySocketSSH* socket) {
    CSSHSocket::Release(socket);
}
