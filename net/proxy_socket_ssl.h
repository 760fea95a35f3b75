// The socket the component makes for every FTP connection: the TLS socket with the proxy
// settings of the session. Without a proxy it connects straight to the server; a relay and the
// FTP-style proxies are a plain connection to the proxy, whose commands the FTP engine sends.
#pragma once

#include "component/BstrAnsi.h"
#include "net/ssl_socket.h"

class CProxySocketSSL : public CSSLSocket {
  public:
    using CSSLSocket::CSSLSocket;

    // 0 or SOCKET_ERROR with the error in WSAGetLastError and in LastError.
    int Connect(const char* host, USHORT port) override;

    CBstrAnsi ProxyLogin;
    CBstrAnsi ProxyPassword;
    CBstrAnsi ProxyHostname;
    LONG ProxyPort = 0;
    ProxyTypes ProxyType = ProxyNone;
    // The error of the last Connect.
    LONG LastError = 0;
    LONG TargetPort = 0;
    CBstrAnsi TargetHost;
};
