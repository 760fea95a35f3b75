// The TLS socket's reads and writes: SSL_read and SSL_write, throttled as the plain socket is.
#include <algorithm>
#include <vector>

#include "net/ssl_socket.h"

// Posts the close rather than calling FDClose, so the read that found it returns to its caller
// first. MAKELONG puts FD_CLOSE in the low word and the error in the high word.
void CSSLSocket::PostClose(int error) {
    if (m_window)
        PostMessageA(m_window, WM_SOCKET_NOTIFY, kCoreClosePost,
                     MAKELONG(FD_CLOSE, static_cast<WORD>(error)));
}

// Plain sockets read through the base class, a handshake in progress is moved on by the read, and
// an established session goes to SSL_read directly or through the throttle.
int CSSLSocket::Receive(void* buffer, int length, int flags) {
    const auto& ssl = OpenSslFunctionTable;
    if (TlsState == kPlain) return CzevWinSocket::Receive(buffer, length, flags);
    // Set ahead of the checks so that a socket without a connection reports nothing to read yet,
    // not a stale error.
    WSASetLastError(WSAEWOULDBLOCK);
    if (m_connection == nullptr) return SOCKET_ERROR;
    if (TlsState != kEstablished) {
        // A failed step tells the owner, which may delete the socket.
        const HWND window = m_window;
        FDConnect(0);
        // IsWindow tests the local copy first, so TlsState of a deleted socket is not read. The
        // repeated call finds the session established and cannot come back to this branch.
        if (IsWindow(window) && TlsState == kEstablished) return Receive(buffer, length, flags);
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (Throttled()) return ThrottledTlsReceive(buffer, length);
    // SSL_get_error also looks at the thread's error queue; an entry left by an earlier call could
    // make this read look like a failure.
    ssl.ERR_clear_error();
    const int n = ssl.SSL_read(m_connection, buffer, length);
    Debug("*** SSL_read2 returned %d\r\n", n);
    if (n > 0) {
        // Records the library decrypted beyond what was asked for get no notification of
        // their own from the network.
        if (ssl.SSL_pending(m_connection) > 0) PostNotify(FD_READ_BUFFERED);
        return n;
    }
    switch (ssl.SSL_get_error(m_connection, n)) {
        case SSL_ERROR_ZERO_RETURN:
            if (m_clearingTls) {
                // The answer to our close_notify (CCC): the connection goes on in the clear.
                m_clearingTls = false;
                // From here the next Receive takes the plain path at the top; would-block makes
                // the caller wait for that instead of seeing an end.
                TlsState = kPlain;
                ssl.ERR_clear_error();
                WSASetLastError(WSAEWOULDBLOCK);
                return SOCKET_ERROR;
            }
            // close_notify, or an end of the stream without it: answered, then closed.
            ssl.SSL_shutdown(m_connection);
            PostClose(0);
            break;
        case SSL_ERROR_SYSCALL:
            PostClose(0);
            break;
        case SSL_ERROR_SSL:
            // A broken record is the end of this connection, never a read to retry.
            PostClose(WSAECONNABORTED);
            break;
        // The library needs more from the network, such as the rest of a record, so the caller
        // waits for the next notification.
        default:
            WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
    }
    ssl.ERR_clear_error();
    // Zero or negative here; the close itself follows through the posted message.
    return n;
}

// Decrypts into m_receiveBuffer and hands out no more than m_receiveBudget allows. With 5000 bytes
// asked for, a budget of 3000 and 10000 buffered, it returns 3000, leaves the budget at 0 and 7000
// bytes buffered, and posts another read notification.
int CSSLSocket::ThrottledTlsReceive(void* buffer, int length) {
    const auto& ssl = OpenSslFunctionTable;
    // The session is read only once the buffer is drained, so a slow budget adds at most one piece
    // of kTlsReadSize bytes at a time and the rest stays with the library and the network.
    if (m_receiveBuffer.GetLength() == 0 && (m_readPending || m_closePending)) {
        m_readPending = false;
        std::vector<char> piece(kTlsReadSize);
        ssl.ERR_clear_error();
        const int n = ssl.SSL_read(m_connection, piece.data(), kTlsReadSize);
        if (n > 0) {
            if (!m_receiveBuffer.Append(piece.data(), static_cast<DWORD>(n))) {
                WSASetLastError(WSAENOBUFS);
                return SOCKET_ERROR;
            }
            // Bytes still inside the library bring no network event, so the flag makes a later
            // call read them.
            if (ssl.SSL_pending(m_connection) > 0) m_readPending = true;
        } else {
            const int e = ssl.SSL_get_error(m_connection, n);
            Debug("*** SSL_read1 returned %d\r\n", n);
            Debug("*** SSL_read1->getlasterror returned %d\r\n", e);
            switch (e) {
                case SSL_ERROR_ZERO_RETURN:
                    ssl.SSL_shutdown(m_connection);
                    // With a close already pending, a second one is not posted.
                    if (!m_closePending) PostClose(0);
                    break;
                case SSL_ERROR_SYSCALL:
                    if (!m_closePending) PostClose(0);
                    break;
                case SSL_ERROR_SSL:
                    PostClose(WSAECONNABORTED);
                    break;
                default:
                    break;
            }
            ssl.ERR_clear_error();
        }
    }
    const LONG buffered = static_cast<LONG>(m_receiveBuffer.GetLength());
    const LONG count = std::min({static_cast<LONG>(length), m_receiveBudget, buffered});
    // Covers a spent budget, an empty buffer and a length of zero or less alike.
    if (count < 1) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    m_receiveBuffer.GetBytes(buffer, static_cast<DWORD>(count));
    m_receiveBudget -= count;
    if (m_receiveBuffer.GetLength() > 0 || m_readPending) PostNotify(FD_READ_BUFFERED);
    if (m_closePending) PostCoreClose();
    return count;
}

// The masked copy is built only when a log is set. The logged count is that of the real bytes:
// "PASS abc" with CR LF is shown as 10 bytes but only "PASS" and the line end appear.
void CSSLSocket::DebugSending(const void* buffer, int length) {
    const char* path = m_owner != nullptr ? m_owner->DebugFilePath() : nullptr;
    if (path == nullptr || *path == '\0') return;
    const std::string shown =
        buffer != nullptr && length > 0
            ? MaskSecrets(static_cast<const char*>(buffer), static_cast<size_t>(length))
            : std::string();
    DebugLogTo(path, "*** Sending %d bytes: %s\r\n", length, std::string_view(shown));
}

int CSSLSocket::Send(const void* buffer, int length, int flags) {
    const auto& ssl = OpenSslFunctionTable;
    DebugSending(buffer, length);
    if (TlsState == kPlain) return CzevWinSocket::Send(buffer, length, flags);
    if (m_connection == nullptr) return SOCKET_ERROR;
    // As in Receive, a write during the handshake moves it on one step, and the window is checked
    // before the socket is touched again.
    if (TlsState != kEstablished) {
        const HWND window = m_window;
        FDConnect(0);
        if (IsWindow(window) && TlsState == kEstablished) return Send(buffer, length, flags);
        return SOCKET_ERROR;
    }
    if (Throttled()) return ThrottledTlsSend(buffer, length);
    // A result of zero from SSL_write would be taken for a failure below, so an empty send never
    // reaches it.
    if (length <= 0) return 0;
    ssl.ERR_clear_error();
    const int n = ssl.SSL_write(m_connection, buffer, length);
    if (n > 0) return n;
    // The kind of failure is read before the queue is cleared, since SSL_get_error depends on that
    // queue.
    const int e = ssl.SSL_get_error(m_connection, n);
    ssl.ERR_clear_error();
    // The caller writes the same bytes again on the next FD_WRITE, as the library asks.
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
        WSASetLastError(WSAEWOULDBLOCK);
    else
        WSASetLastError(WSAECONNABORTED);
    return SOCKET_ERROR;
}

int CSSLSocket::ThrottledTlsSend(const void* buffer, int length) {
    const auto& ssl = OpenSslFunctionTable;
    // As in the plain throttled send: while the network takes nothing, new bytes wait with
    // their sender. Taken here they would pile up (a whole upload), and an aborted or ending
    // transfer could close only once they had gone out, one record per tick.
    if (m_sendBudget < 1 ||
        (length > 0 && !m_writePossible && m_sendBuffer.GetLength() > kThrottledSendBacklog)) {
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (length > 0 && !m_sendBuffer.Append(buffer, static_cast<DWORD>(length))) {
        WSASetLastError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    if (m_stagedTlsLength == 0) {
        const LONG n = std::min({m_sendBudget, static_cast<LONG>(m_sendBuffer.GetLength()),
                                 static_cast<LONG>(kTlsStagingSize)});
        if (n > 0) {
            m_sendBuffer.GetBytes(m_staging, static_cast<DWORD>(n));
            m_stagedTlsLength = static_cast<DWORD>(n);
            m_sendBudget -= n;
        }
    }
    if (m_stagedTlsLength > 0) {
        ssl.ERR_clear_error();
        // A piece the library did not take is written again from the same place and length.
        if (ssl.SSL_write(m_connection, m_staging, static_cast<int>(m_stagedTlsLength)) <= 0) {
            ssl.SSL_get_error(m_connection, -1);
            m_writePossible = false;
        } else {
            m_stagedTlsLength = 0;
            // The network takes bytes again: after a refusal for a read the library wanted, no
            // write notification would say so.
            m_writePossible = true;
        }
        ssl.ERR_clear_error();
    }
    if (m_closePending) PostCoreClose();
    return length;
}
