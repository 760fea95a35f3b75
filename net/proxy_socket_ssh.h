// The socket the component makes for every SFTP connection: the SSH socket with the proxy
// settings of the session. It connects straight to the server; a proxy type is refused at
// once (30038), since the tunnel handshakes are not part of this build.
#pragma once

#include "component/BstrAnsi.h"
#include "ssh/ssh_socket.h"
#include "typelib/zevFtpKyrCom.h"

class CProxySocketSSH : public CSSHSocket {
  public:
    using CSSHSocket::CSSHSocket;

    // 0 or SOCKET_ERROR with the error in WSAGetLastError and in LastError.
    int Connect(const char* host, USHORT port) override;

    CBstrAnsi ProxyLogin;
    CBstrAnsi ProxyPassword;
    CBstrAnsi ProxyHostname;
    LONG ProxyPort = 0;
    ProxyTypes ProxyType = ProxyNone;
    // The error of the last Connect.
    LONG LastError = 0;
};
