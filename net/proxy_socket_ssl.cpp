#include "net/proxy_socket_ssl.h"

#include "component/EventSeam.h"
#include "component/SocketRelease.h"

namespace {

constexpr LONG kErrorProxyNotUsable = 30038;  // "Selected proxy type cannot be used ..."

}  // namespace

int CProxySocketSSL::Connect(const char* host, USHORT port) {
    TargetHost = CBstrAnsi(host);
    TargetPort = port;
    int result = 0;
    switch (ProxyType) {
        case ProxyNone:
            result = CSSLSocket::Connect(host, port);
            break;
        case ProxyRelay:
        case ProxyFTPSite:
        case ProxyFTPOpen:
        case ProxyFTPUser:
        case ProxyFTPUserAcct:
            result = CSSLSocket::Connect(ProxyHostname.GetAnsi(), static_cast<USHORT>(ProxyPort));
            break;
        default:
            // The tunnel handshakes are not in this build: refused rather than left hanging.
            WSASetLastError(kErrorProxyNotUsable);
            LastError = kErrorProxyNotUsable;
            return SOCKET_ERROR;
    }
    // A name is resolved on a thread of its own; its outcome comes as a connect notification.
    if (result == SOCKET_ERROR) {
        LastError = WSAGetLastError();
    } else if (result != 0) {
        LastError = result;
        WSASetLastError(result);
        result = SOCKET_ERROR;
    } else {
        LastError = 0;
    }
    return result;
}

void DeleteSocketObject(CProxySocketSSL* socket) {
    delete socket;
}

void SocketEnterEvent(CProxySocketSSL* socket) {
    SocketEnterEvent(static_cast<CzevWinSocket*>(socket));
}

void SocketLeaveEvent(CProxySocketSSL* socket) {
    SocketLeaveEvent(static_cast<CzevWinSocket*>(socket));
}
