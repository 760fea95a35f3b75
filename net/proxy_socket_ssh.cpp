#include "net/proxy_socket_ssh.h"

#include "component/SocketRelease.h"

namespace {

constexpr LONG kErrorProxyNotUsable = 30038;  // "Selected proxy type cannot be used ..."

}  // namespace

int CProxySocketSSH::Connect(const char* host, USHORT port) {
    if (ProxyType != ProxyNone) {
        WSASetLastError(kErrorProxyNotUsable);
        LastError = kErrorProxyNotUsable;
        return SOCKET_ERROR;
    }
    int result = CSSHSocket::Connect(host, port);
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

void DeleteSocketObject(CProxySocketSSH* socket) {
    CSSHSocket::Release(socket);
}
