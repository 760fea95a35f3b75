/*
 * Puts a proxy handshake between the socket's notifications and the TLS socket. Connect prepares
 * m_handshake and connects to the address it names; connect, read, write and close notifications
 * then go to the handshake first, and the ProxyStep it returns decides whether the base class sees
 * them. The handshake reaches the connection below TLS through RawReceive and RawSend.
 */
#include "net/proxy_socket_ssl.h"

#include "component/EventSeam.h"
#include "component/SocketRelease.h"
#include "net/connect_outcome.h"

int CProxySocketSSL::Connect(const char* host, USHORT port) {
    ProxySettings settings;
    TakeSettings(host, port, settings);
    const LONG refused = m_handshake.Begin(std::move(settings), host, port, 30010, true);
    if (refused != 0) return Refuse(refused);
    // A name is resolved on a thread of its own; its outcome comes as a connect notification.
    return ConnectOutcome(
        CSSLSocket::Connect(m_handshake.ConnectHost().c_str(), m_handshake.ConnectPort()),
        LastError);
}

// The qualified call bypasses the Receive override below, which hands out surplus bytes first.
int CProxySocketSSL::RawReceive(void* buffer, int length) {
    return CzevWinSocket::Receive(buffer, length, 0);
}

int CProxySocketSSL::RawSend(const void* buffer, int length) {
    return CzevWinSocket::Send(buffer, length, 0);
}

void CProxySocketSSL::Apply(ProxyStep step, int error) {
    switch (step) {
        case ProxyStep::Ignore:
        case ProxyStep::Handled:
        case ProxyStep::PassOn:
            return;
        case ProxyStep::Failed: {
            const LONG code = m_handshake.FailureCode();
            WSASetLastError(code);
            CzevWinSocket::Close();
            // A non-zero code makes StartTLS report straight to the owner. This comes last because
            // the owner may delete the socket.
            CSSLSocket::FDConnect(code);
            return;
        }
        case ProxyStep::TunnelReady: {
            // The owner may delete the socket in any of these calls.
            const HWND window = m_window;
            // Winsock does not repeat FD_WRITE until a send would block, so the TLS socket gets
            // its write event here. The copied handle is tested because m_window cannot be read
            // after a deletion.
            CSSLSocket::FDConnect(error);
            if (!IsWindow(window)) return;
            CSSLSocket::FDSend(error);
            if (IsWindow(window) && m_handshake.Surplus()) CSSLSocket::FDReceive(error);
            return;
        }
    }
}

void CProxySocketSSL::FDConnect(int error) {
    const ProxyStep step = m_handshake.OnConnect(error, *this);
    if (step == ProxyStep::PassOn)
        CSSLSocket::FDConnect(error);
    else
        Apply(step, error);
}

void CProxySocketSSL::FDSend(int error) {
    const ProxyStep step = m_handshake.OnWritable(*this);
    if (step == ProxyStep::PassOn)
        CSSLSocket::FDSend(error);
    else
        Apply(step, error);
}

void CProxySocketSSL::FDReceive(int error) {
    const ProxyStep step = m_handshake.OnReadable(*this);
    if (step == ProxyStep::PassOn)
        CSSLSocket::FDReceive(error);
    else
        Apply(step, error);
}

void CProxySocketSSL::FDClose(int error) {
    const ProxyStep step = m_handshake.OnClose();
    if (step == ProxyStep::PassOn)
        CSSLSocket::FDClose(error);
    else
        Apply(step, error);
}

int CProxySocketSSL::Receive(void* buffer, int length, int flags) {
    if (m_handshake.Surplus()) {
        const int count = m_handshake.TakeSurplus(buffer, length);
        // The surplus has already left Winsock's queue, so Winsock will not announce what remains
        // of it.
        PostNotify(FD_READ);
        return count;
    }
    return CSSLSocket::Receive(buffer, length, flags);
}

void DeleteSocketObject(CProxySocketSSL* socket) {
    delete socket;
}

void SocketEnterEvent(CProxySocketSSL* socket) {
    // Without the cast this overload would call itself endlessly.
    SocketEnterEvent(static_cast<CzevWinSocket*>(socket));
}

void SocketLeaveEvent(CProxySocketSSL* socket) {
    SocketLeaveEvent(static_cast<CzevWinSocket*>(socket));
}
