#include "ftp/DataSocket.h"

namespace {

constexpr LONG kPassiveEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
constexpr LONG kActiveEvents = kPassiveEvents | FD_ACCEPT;

}  // namespace

void CFtpDataSocket::SetRateLimit(LONG maxTransferRate) {
    m_throttle = maxTransferRate > 0;
    m_tickAllowance = maxTransferRate > 0 ? maxTransferRate / 10 : 0;
}

bool CFtpDataSocket::CreateFor(int family, LONG events) {
    Close();
    if (!Create(family, SOCK_STREAM, 0)) return false;
    const int size = kSendBufferSize;
    ws::setsockopt(GetHandle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
                   sizeof(size));
    return AsyncSelect(events) == 0;
}

int CFtpDataSocket::Listen(const sockaddr_storage& local, LONG* cursor, LONG minPort, LONG maxPort,
                           const sockaddr_storage& controlPeer) {
    m_controlPeer = controlPeer;
    int lastError = WSAEADDRINUSE;
    // Each port gets a fresh socket: one whose bind or listen failed may be left bound.
    const int port = ChooseActivePort(cursor, minPort, maxPort, [&](USHORT candidate) {
        sockaddr_storage address = local;
        SetAddressPort(&address, candidate);
        if (!CreateFor(local.ss_family, kActiveEvents)) {
            lastError = WSAGetLastError();
            return false;
        }
        if (ws::bind(GetHandle(), reinterpret_cast<const sockaddr*>(&address),
                     AddressLength(address)) != 0 ||
            ws::listen(GetHandle(), 1) != 0) {
            lastError = WSAGetLastError();
            Close();
            return false;
        }
        return true;
    });
    if (port < 0) return lastError ? lastError : WSAEADDRINUSE;
    int length = sizeof(m_listenAddress);
    ws::getsockname(GetHandle(), reinterpret_cast<sockaddr*>(&m_listenAddress), &length);
    m_listening = true;
    return 0;
}

int CFtpDataSocket::ConnectPassive(const sockaddr_storage& target, const sockaddr_storage* local,
                                   bool reuseAddress) {
    if (!CreateFor(target.ss_family, kPassiveEvents)) return WSAGetLastError();
    if (local) {
        if (reuseAddress) {
            const int on = 1;
            ws::setsockopt(GetHandle(), SOL_SOCKET, SO_REUSEADDR,
                           reinterpret_cast<const char*>(&on), sizeof(on));
        }
        if (ws::bind(GetHandle(), reinterpret_cast<const sockaddr*>(local),
                     AddressLength(*local)) != 0)
            return WSAEADDRINUSE;
    }
    if (ConnectTo(reinterpret_cast<const sockaddr*>(&target), AddressLength(target)) == 0) return 0;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : error;
}

void CFtpDataSocket::FDAccept(int error) {
    if (!m_listening) return;
    if (error != 0) {
        m_owner->DataConnected(error);
        return;
    }
    const SOCKET accepted = AcceptFromPeer(GetHandle(), m_controlPeer, &m_refused);
    if (accepted == INVALID_SOCKET) return;  // nobody of the peer yet: keep listening
    // The accepted connection keeps the listener's notifications and takes its place.
    Attach(accepted);
    m_listening = false;
    m_up = true;
    m_owner->DataConnected(0);
}

void CFtpDataSocket::FDConnect(int error) {
    m_up = error == 0;
    m_owner->DataConnected(error);
}
