// The socket's Winsock calls: creation, connect with name resolution on a thread of its own,
// and receive and send, throttled or not.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "net/socket_startup.h"
#include "net/win_socket.h"

namespace {

constexpr ULONG kResolveFailed = 0xFFFFFFFF;

// Handed to the resolver thread, which frees it. The thread knows the socket only by its
// window, which may be gone by the time it answers.
struct ResolverRequest {
    HWND window;
    std::string host;
};

DWORD ResolverThreadProc(LPVOID parameter) {
    std::unique_ptr<ResolverRequest> request(static_cast<ResolverRequest*>(parameter));
    ULONG address = kResolveFailed;
    if (const hostent* entry = ws::gethostbyname(request->host.c_str());
        entry && entry->h_addrtype == AF_INET && entry->h_addr_list && entry->h_addr_list[0])
        std::copy_n(entry->h_addr_list[0], sizeof(address), reinterpret_cast<char*>(&address));
    // Posted rather than sent either way: the answer needs no wait, and a socket destroyed
    // meanwhile must not keep this thread.
    if (request->window)
        PostMessageA(request->window, WM_SOCKET_RESOLVED, 0, static_cast<LPARAM>(address));
    request.reset();
    ResolverThreadEnded();
    return 0;
}

}  // namespace

BOOL CzevWinSocket::Create(int family, int type, int protocol) {
    m_socket = ws::socket(family, type, protocol);
    return m_socket != INVALID_SOCKET;
}

int CzevWinSocket::AsyncSelect(LONG events) {
    return WSAAsyncSelect(m_socket, m_window, WM_SOCKET_NOTIFY, events);
}

int CzevWinSocket::ConnectTo(const sockaddr* address, int length) {
    return ws::connect(m_socket, address, length);
}

void CzevWinSocket::Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void CzevWinSocket::Attach(SOCKET socket) {
    Close();
    m_socket = socket;
}

int CzevWinSocket::ConnectIPv4(ULONG address, USHORT port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    return ws::connect(m_socket, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
}

int CzevWinSocket::Connect(const char* host, USHORT port) {
    const char* name = host ? host : "";
    const ULONG address = ws::inet_addr(name);
    if (address != INADDR_NONE) return ConnectIPv4(address, port);

    m_resolverPort = port;
    auto request = std::make_unique<ResolverRequest>(ResolverRequest{m_window, name});
    if (m_resolverThread) CloseHandle(m_resolverThread);
    m_resolverThread = nullptr;
    ResolverThreadStarted();
    m_resolverThread = CreateThread(nullptr, 0, ResolverThreadProc, request.get(), 0, nullptr);
    if (!m_resolverThread) {
        ResolverThreadEnded();
        return WSAHOST_NOT_FOUND;
    }
    request.release();  // the thread owns it now
    return 0;
}

int CzevWinSocket::Receive(void* buffer, int length, int flags) {
    if (Throttled()) return ThrottledReceive(buffer, length);
    if (m_receiveBuffer.GetLength() > 0) return HandOutLeftover(buffer, length);
    const int count = ws::recv(m_socket, static_cast<char*>(buffer), length, flags);
    if (count == 0 && m_window) {
        // The end of the stream replaces every notification still waiting, held back ones
        // included, with one close (none when the close was delivered already).
        MSG message;
        while (PeekMessageA(&message, m_window, WM_SOCKET_NOTIFY, WM_SOCKET_REPLAY, PM_REMOVE)) {
        }
        m_deferred.clear();
        if (!m_closeDelivered) PostCoreClose();
    }
    return count;
}

int CzevWinSocket::HandOutReceived(void* buffer, int length, LONG limit) {
    const LONG buffered = static_cast<LONG>(m_receiveBuffer.GetLength());
    const LONG count = std::min({static_cast<LONG>(length), limit, buffered});
    if (count < 1) {
        // Nothing may or can be handed out now: a later notification brings more.
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    m_receiveBuffer.GetBytes(buffer, static_cast<DWORD>(count));
    if (m_receiveBuffer.GetLength() > 0 || m_readPending) PostNotify(FD_READ_BUFFERED);
    if (m_closePending) PostCoreClose();
    return count;
}

int CzevWinSocket::HandOutLeftover(void* buffer, int length) {
    const int count = HandOutReceived(buffer, length, std::numeric_limits<LONG>::max());
    // The last piece asks for one more read as well: the network has not been read since the
    // throttle held these bytes, and a caller that stops here would otherwise wait for an
    // FD_READ that never comes.
    if (count > 0 && m_receiveBuffer.GetLength() == 0 && !m_readPending)
        PostNotify(FD_READ_BUFFERED);
    return count;
}

int CzevWinSocket::ThrottledReceive(void* buffer, int length) {
    if (m_receiveBuffer.GetLength() == 0 && (m_readPending || m_closePending)) {
        m_readPending = false;
        std::vector<char> piece(kThrottledReadSize);
        const int count = ws::recv(m_socket, piece.data(), kThrottledReadSize, 0);
        if (count > 0 && !m_receiveBuffer.Append(piece.data(), static_cast<DWORD>(count))) {
            WSASetLastError(WSAENOBUFS);
            return SOCKET_ERROR;
        }
        // The end of the stream starts the drain even when Winsock's own close comes late.
        if (count == 0 && !m_closePending) PostCoreClose();
        if (count < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
    }
    const int count = HandOutReceived(buffer, length, m_receiveBudget);
    if (count > 0) m_receiveBudget -= count;
    return count;
}

int CzevWinSocket::Send(const void* buffer, int length, int flags) {
    if (Throttled()) return ThrottledSend(buffer, length);
    if (m_sendBuffer.GetLength() > 0 && !FlushLeftover()) {
        // New bytes wait behind what the throttle kept; the short send asked for an FD_WRITE.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
        return length > 0 ? SOCKET_ERROR : 0;
    }
    return ws::send(m_socket, static_cast<const char*>(buffer), length, flags);
}

bool CzevWinSocket::FlushLeftover() {
    while (m_sendBuffer.GetLength() > 0) {
        const int sent = ws::send(m_socket, reinterpret_cast<const char*>(m_sendBuffer.GetData()),
                                  static_cast<int>(m_sendBuffer.GetLength()), 0);
        if (sent <= 0) {
            if (sent == 0) WSASetLastError(WSAEWOULDBLOCK);
            m_writePossible = false;
            break;
        }
        m_sendBuffer.Consume(static_cast<DWORD>(sent));
    }
    if (m_closePending) PostCoreClose();
    return m_sendBuffer.GetLength() == 0;
}

int CzevWinSocket::ThrottledSend(const void* buffer, int length) {
    if (m_sendBudget < 1 ||
        (!m_writePossible && m_sendBuffer.GetLength() > kThrottledSendBacklog)) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (length > 0 && !m_sendBuffer.Append(buffer, static_cast<DWORD>(length))) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    const LONG n = std::min(m_sendBudget, static_cast<LONG>(m_sendBuffer.GetLength()));
    if (n > 0) {
        const int sent =
            ws::send(m_socket, reinterpret_cast<const char*>(m_sendBuffer.GetData()), n, 0);
        if (sent < 0) {
            m_writePossible = false;  // the next FD_WRITE or tick sends what stays buffered
        } else {
            m_sendBuffer.Consume(static_cast<DWORD>(sent));
            m_sendBudget -= sent;
        }
    }
    if (m_closePending) PostCoreClose();
    return length;
}

int CzevWinSocket::SendData(const void* buffer, int length, int flags) {
    return Send(buffer, length, flags);
}
