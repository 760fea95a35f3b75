#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/ftp_server.h"
#include "tests/harness/peer.h"
#include "tests/harness/ssh_server.h"

namespace zev::harness {

// Proxies listen on this loopback address, the servers behind them on 127.0.0.1, so a
// connection that skips the proxy cannot reach the proxy's port by mistake; each proxy lets
// in and reaches only 127.0.0.0/8.
extern const char* const kProxyHost;

// dante: SOCKS4 and SOCKS5 without authentication, or (username) SOCKS5 with the user name
// and password of a system user (the test user).
class Danted final : public Peer {
  public:
    explicit Danted(bool username = false);
};

// microsocks: SOCKS5, with a user name and password when given.
class Microsocks final : public Peer {
  public:
    Microsocks(std::string user = {}, std::string password = {});
};

// tinyproxy: HTTP CONNECT to any port, with Basic authentication of the test user when asked;
// 407 for missing and 401 for wrong credentials, HTTP/1.0 replies.
class Tinyproxy final : public Peer {
  public:
    explicit Tinyproxy(bool basicAuth = false);
};

// squid: HTTP CONNECT with Basic authentication (basic_ncsa_auth, the test user) to the ports
// given only; 403 for any other port, 407 for missing or wrong credentials.
class Squid final : public Peer {
  public:
    explicit Squid(const std::vector<PortRange>& allowedPorts);
};

// socat: forwards its own port to 127.0.0.1:targetPort, and each port of `passive` on
// kProxyHost to the same port on 127.0.0.1.
class SocatRelay final : public Peer {
  public:
    SocatRelay(uint16_t targetPort, PortRange passive);
};

// OpenSSH's dynamic forward (ssh -D) to a test sshd of its own, logged on as the test user
// with a key: SOCKS4, SOCKS4A and SOCKS5 without authentication.
class SshDynamicForward final : public Peer {
  public:
    SshDynamicForward();

  private:
    std::unique_ptr<Sshd> sshd_;
};

// The scripted proxy of peers/raw_proxy.py (its modes are listed there); optional
// credentials for its SOCKS5 user name and password.
class RawProxy final : public Peer {
  public:
    explicit RawProxy(const std::string& mode, std::string user = {}, std::string password = {});
    // The handshake messages received so far under that name, as lowercase hex.
    std::vector<std::string> Received(const std::string& name) const;
};

}  // namespace zev::harness
