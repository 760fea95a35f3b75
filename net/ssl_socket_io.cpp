// The TLS socket's reads and writes: SSL_read and SSL_write, throttled as the plain socket is.
#include <algorithm>
#include <vector>

#include "net/ssl_socket.h"

void CSSLSocket::PostClose(int error) {
    if (m_window)
        PostMessageA(m_window, WM_SOCKET_NOTIFY, kCoreClosePost,
                     MAKELONG(FD_CLOSE, static_cast<WORD>(error)));
}

int CSSLSocket::Receive(void* buffer, int length, int flags) {
    const auto& ssl = OpenSslFunctionTable;
    if (TlsState == kPlain) return CzevWinSocket::Receive(buffer, length, flags);
    WSASetLastError(WSAEWOULDBLOCK);
    if (m_connection == nullptr) return SOCKET_ERROR;
    if (TlsState != kEstablished) {
        // A failed step tells the owner, which may delete the socket.
        const HWND window = m_window;
        FDConnect(0);
        if (IsWindow(window) && TlsState == kEstablished) return Receive(buffer, length, flags);
        WSASetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (Throttled()) return ThrottledTlsReceive(buffer, length);
    if (m_receiveBuffer.GetLength() > 0) return HandOutLeftover(buffer, length);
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
        default:
            WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
    }
    ssl.ERR_clear_error();
    return n;
}

int CSSLSocket::ThrottledTlsReceive(void* buffer, int length) {
    const auto& ssl = OpenSslFunctionTable;
    // Records the library decrypted before the throttle began wait there without a read
    // notification of their own.
    if (m_receiveBuffer.GetLength() == 0 &&
        (m_readPending || m_closePending || ssl.SSL_pending(m_connection) > 0)) {
        m_readPending = false;
        std::vector<char> piece(kTlsReadSize);
        ssl.ERR_clear_error();
        const int n = ssl.SSL_read(m_connection, piece.data(), kTlsReadSize);
        if (n > 0) {
            if (!m_receiveBuffer.Append(piece.data(), static_cast<DWORD>(n))) {
                WSASetLastError(WSAENOBUFS);
                return SOCKET_ERROR;
            }
            if (ssl.SSL_pending(m_connection) > 0) m_readPending = true;
        } else {
            const int e = ssl.SSL_get_error(m_connection, n);
            Debug("*** SSL_read1 returned %d\r\n", n);
            Debug("*** SSL_read1->getlasterror returned %d\r\n", e);
            switch (e) {
                case SSL_ERROR_ZERO_RETURN:
                    ssl.SSL_shutdown(m_connection);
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
    const int count = HandOutReceived(buffer, length, m_receiveBudget);
    if (count > 0) m_receiveBudget -= count;
    return count;
}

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
    DebugSending(buffer, length);
    if (TlsState == kPlain) return CzevWinSocket::Send(buffer, length, flags);
    if (m_connection == nullptr) return SOCKET_ERROR;
    if (TlsState != kEstablished) {
        const HWND window = m_window;
        FDConnect(0);
        if (IsWindow(window) && TlsState == kEstablished) return Send(buffer, length, flags);
        return SOCKET_ERROR;
    }
    if (Throttled()) return ThrottledTlsSend(buffer, length);
    if (QueuedSendBytes() > 0 && !FlushLeftoverTls()) {
        // New bytes wait behind what the throttle kept.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
        return length > 0 ? SOCKET_ERROR : 0;
    }
    if (length <= 0) return 0;
    return WriteTls(buffer, length);
}

int CSSLSocket::WriteTls(const void* buffer, int length) {
    const auto& ssl = OpenSslFunctionTable;
    ssl.ERR_clear_error();
    const int n = ssl.SSL_write(m_connection, buffer, length);
    if (n > 0) {
        m_repeatLength = 0;
        return n;
    }
    const int e = ssl.SSL_get_error(m_connection, n);
    ssl.ERR_clear_error();
    // The caller writes the same bytes again on the next FD_WRITE, as the library asks.
    if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
        m_repeatLength = length;
        WSASetLastError(WSAEWOULDBLOCK);
    } else {
        WSASetLastError(WSAECONNABORTED);
    }
    return SOCKET_ERROR;
}

bool CSSLSocket::FlushLeftoverTls() {
    const auto& ssl = OpenSslFunctionTable;
    while (QueuedSendBytes() > 0) {
        if (m_stagedTlsLength == 0) {
            const DWORD n = std::min<DWORD>(m_sendBuffer.GetLength(), kTlsStagingSize);
            m_sendBuffer.GetBytes(m_staging, n);
            m_stagedTlsLength = n;
        }
        ssl.ERR_clear_error();
        const int n = ssl.SSL_write(m_connection, m_staging, static_cast<int>(m_stagedTlsLength));
        if (n <= 0) {
            const int e = ssl.SSL_get_error(m_connection, n);
            ssl.ERR_clear_error();
            m_writePossible = false;
            WSASetLastError(e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ
                                ? WSAEWOULDBLOCK
                                : WSAECONNABORTED);
            break;
        }
        m_stagedTlsLength = 0;
        m_writePossible = true;
    }
    if (m_closePending) PostCoreClose();
    return QueuedSendBytes() == 0;
}

int CSSLSocket::ThrottledTlsSend(const void* buffer, int length) {
    const auto& ssl = OpenSslFunctionTable;
    if (m_repeatLength > 0 && length > 0) {
        // A write begun unthrottled ends as it began: the library holds its record and takes
        // only the same bytes again, whatever the budget.
        const int n = WriteTls(buffer, std::min(length, m_repeatLength));
        if (n > 0) m_sendBudget -= n;
        // As below: a write the library held for a read gets no write notification after it.
        m_writePossible = n > 0;
        return n;
    }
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
