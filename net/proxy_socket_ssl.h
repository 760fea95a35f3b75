// The socket the component makes for every FTP connection, control and data: the TLS socket
// with the proxy settings of the session. Without a proxy it connects straight to the server;
// through SOCKS4, SOCKS4A, SOCKS5 or HTTP CONNECT it connects to the proxy and runs the
// tunnel's handshake first, out of the TLS socket's sight, which sees the connection only
// once the tunnel leads to the server. A relay and the FTP-style proxies are a plain
// connection to the proxy, whose commands the FTP engine sends.
#pragma once

#include "net/proxy_handshake.h"
#include "net/proxy_socket_fields.h"
#include "net/ssl_socket.h"

class CProxySocketSSL : public CSSLSocket, public ProxySocketFields, private ProxyLink {
  public:
    using CSSLSocket::CSSLSocket;

    void FDReceive(int error) override;
    void FDSend(int error) override;
    void FDConnect(int error) override;
    void FDClose(int error) override;
    // 0 or SOCKET_ERROR with the error in WSAGetLastError and in LastError.
    int Connect(const char* host, USHORT port) override;
    // Bytes that came with the proxy's reply are handed out first.
    int Receive(void* buffer, int length, int flags) override;

    // The current user's Internet settings in place of the five proxy fields.
    void ReadWindowsProxySettings() { UseWindowsProxy(true); }

    LONG ProxyState() const { return m_handshake.State(); }

  private:
    int RawReceive(void* buffer, int length) override;
    int RawSend(const void* buffer, int length) override;
    // Carries out what the handshake made of a notification; error is the notification's.
    void Apply(ProxyStep step, int error);

    CProxyHandshake m_handshake;
};
