#include "net/proxy_socket_ssh.h"

#include "component/SocketRelease.h"
#include "net/connect_outcome.h"

int CProxySocketSSH::Connect(const char* host, USHORT port) {
    // The tunnel handshakes are not in this build: refused rather than left hanging.
    if (ProxyType != ProxyNone) return RefuseProxy(LastError);
    // A name is resolved on a thread of its own; its outcome comes as a connect notification.
    return ConnectOutcome(CSSHSocket::Connect(host, port), LastError);
}

void DeleteSocketObject(CProxySocketSSH* socket) {
    CSSHSocket::Release(socket);
}
