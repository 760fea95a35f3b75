#pragma once

#include <string>
#include <vector>

#include "tests/harness/peer.h"
#include "tests/harness/test_ca.h"

namespace zev::harness {

struct TlsPeerOptions {
    std::string protocol;      // only this version: "tls1", "tls1_1", "tls1_2", "tls1_3"
    std::string cipher;        // TLS 1.2 and older cipher list, e.g. "DEFAULT:@SECLEVEL=0"
    std::string ciphersuites;  // TLS 1.3 suites
    ServerCert cert = ServerCert::Trusted;
    bool demand_client_cert = false;  // a certificate from the test CA is required
    std::vector<std::string> extra_args;
};

// `openssl s_server` as a plain TLS peer: it completes handshakes with the chosen settings
// and sends each line it receives back reversed. Connections are served one at a time.
class TlsPeer final : public Peer {
  public:
    explicit TlsPeer(TlsPeerOptions options = {});
    const TlsPeerOptions& options() const { return options_; }

  private:
    TlsPeerOptions options_;
};

}  // namespace zev::harness
