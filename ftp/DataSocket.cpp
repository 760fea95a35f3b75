#include "ftp/DataSocket.h"

namespace {

constexpr LONG kPassiveEvents = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;
// Includes the passive events because an accepted socket inherits the listener's registration and
// needs read, write and close notifications without a new AsyncSelect.
constexpr LONG kActiveEvents = kPassiveEvents | FD_ACCEPT;

// What an upload may leave queued in the kernel beyond what is in flight.
constexpr int kUnsentLimit = 131072;

// A fresh socket of the family, registered for the events. Its send buffer is left to the
// kernel, which sizes it to the path: a fixed SO_SNDBUF would switch that off and cap the
// bytes in flight, and with them an upload over a long round trip, whatever the link. Only
// what waits unsent is kept short, so that it is still in the cache when it goes out.
bool CreateFor(CzevWinSocket& socket, int family, LONG events) {
    socket.Close();
    if (!socket.Create(family, SOCK_STREAM, 0)) return false;
    ws::setsockopt(socket.GetHandle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT,
                   reinterpret_cast<const char*>(&kUnsentLimit), sizeof(kUnsentLimit));
    return socket.AsyncSelect(events) == 0;
}

}  // namespace

int ListenForData(CzevWinSocket& socket, const sockaddr_storage& local, LONG* cursor, LONG minPort,
                  LONG maxPort, sockaddr_storage* listening) {
    // Starts non-zero so that a search in which no candidate was tried still returns an error.
    int lastError = WSAEADDRINUSE;
    // Each port gets a fresh socket: one whose bind or listen failed may be left bound.
    const int port = ChooseActivePort(cursor, minPort, maxPort, [&](USHORT candidate) {
        sockaddr_storage address = local;
        SetAddressPort(&address, candidate);
        if (!CreateFor(socket, local.ss_family, kActiveEvents)) {
            lastError = WSAGetLastError();
            return false;
        }
        if (ws::bind(socket.GetHandle(), reinterpret_cast<const sockaddr*>(&address),
                     AddressLength(address)) != 0 ||
            ws::listen(socket.GetHandle(), 1) != 0) {
            // Read before Close, which may overwrite the thread's last Winsock error.
            lastError = WSAGetLastError();
            socket.Close();
            return false;
        }
        return true;
    });
    // A recorded error of 0 is replaced too, since callers take 0 to mean that the socket is
    // listening.
    if (port < 0) return lastError ? lastError : WSAEADDRINUSE;
    int length = sizeof(*listening);
    ws::getsockname(socket.GetHandle(), reinterpret_cast<sockaddr*>(listening), &length);
    return 0;
}

int PrepareForData(CzevWinSocket& socket, int family, const sockaddr_storage* local,
                   bool reuseAddress) {
    if (!CreateFor(socket, family, kPassiveEvents)) return WSAGetLastError();
    if (local) {
        if (reuseAddress) {
            const int on = 1;
            ws::setsockopt(socket.GetHandle(), SOL_SOCKET, SO_REUSEADDR,
                           reinterpret_cast<const char*>(&on), sizeof(on));
        }
        if (ws::bind(socket.GetHandle(), reinterpret_cast<const sockaddr*>(local),
                     AddressLength(*local)) != 0)
            return WSAEADDRINUSE;
    }
    return 0;
}

int ConnectForData(CzevWinSocket& socket, const sockaddr_storage& target,
                   const sockaddr_storage* local, bool reuseAddress) {
    if (const int error = PrepareForData(socket, target.ss_family, local, reuseAddress); error != 0)
        return error;
    if (socket.ConnectTo(reinterpret_cast<const sockaddr*>(&target), AddressLength(target)) == 0)
        return 0;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK ? 0 : error;
}

bool AcceptDataConnection(CzevWinSocket& socket, const sockaddr_storage& controlPeer,
                          int* refused) {
    const SOCKET accepted = AcceptFromPeer(socket.GetHandle(), controlPeer, refused);
    // The listener stays attached and goes on waiting.
    if (accepted == INVALID_SOCKET) return false;
    // The accepted connection keeps the listener's notifications and takes its place.
    socket.Attach(accepted);
    return true;
}

void CFtpDataSocket::SetRateLimit(LONG maxTransferRate) {
    // Zero and negative rates both switch throttling off. A rate of 50000 gives an allowance of
    // 5000 per tick.
    m_throttle = maxTransferRate > 0;
    m_tickAllowance = maxTransferRate > 0 ? maxTransferRate / 10 : 0;
}

int CFtpDataSocket::Listen(const sockaddr_storage& local, LONG* cursor, LONG minPort, LONG maxPort,
                           const sockaddr_storage& controlPeer) {
    // Stored before the port opens, so FDAccept has the peer to compare with from the first
    // connection on.
    m_controlPeer = controlPeer;
    const int result = ListenForData(*this, local, cursor, minPort, maxPort, &m_listenAddress);
    m_listening = result == 0;
    return result;
}

int CFtpDataSocket::ConnectPassive(const sockaddr_storage& target, const sockaddr_storage* local,
                                   bool reuseAddress) {
    return ConnectForData(*this, target, local, reuseAddress);
}

void CFtpDataSocket::FDAccept(int error) {
    // Once a connection has been accepted the handle is no longer a listener, so a late accept
    // notification is ignored.
    if (!m_listening) return;
    if (error != 0) {
        m_owner->DataConnected(error);
        return;
    }
    // Nobody of the peer yet: keep listening.
    if (!AcceptDataConnection(*this, m_controlPeer, &m_refused)) return;
    // Both flags change before the owner is called, so IsUp is already true inside DataConnected.
    m_listening = false;
    m_up = true;
    m_owner->DataConnected(0);
}

void CFtpDataSocket::FDConnect(int error) {
    m_up = error == 0;
    m_owner->DataConnected(error);
}
