#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/harness/peer.h"

namespace zev::harness {

// Debian's FTP application proxy (ftp-proxy, unpacked by scripts/deps/ftpproxy.sh) in its
// outbound form: a client names the server in its USER command as user@host[:port], and the
// proxy relays the session there, with data connections of its own on both sides (it answers
// PASV with its own address and connects back for PORT). Its log is ftp-proxy.log in dir().
class FtpProxy final : public Peer {
  public:
    FtpProxy();
};

// Where scripts/deps/ftpproxy.sh unpacks the proxy.
std::filesystem::path FtpProxyBinary();

}  // namespace zev::harness
