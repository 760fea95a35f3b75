#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness/peer.h"
#include "tests/harness/test_ca.h"

namespace zev::harness {

enum class FtpTls {
    None,      // plain FTP
    Explicit,  // AUTH TLS on the control connection, required for the test user
    Implicit,  // TLS from the first byte
};

struct PortRange {
    uint16_t first = 0;
    uint16_t last = 0;
};

struct FtpServerOptions {
    FtpTls tls = FtpTls::None;
    bool anonymous = true;  // where the server can serve anonymous logins
    ServerCert cert = ServerCert::Trusted;
    std::optional<PortRange> passive_ports{};  // default: any port the kernel gives
    // Lines appended to the server's configuration, in its own syntax (for pure-ftpd:
    // extra command-line arguments).
    std::vector<std::string> extra_config{};
};

// A real FTP server with the test user, its files in root() (which is "/" on the wire: each
// server locks the user in there) and, when asked, anonymous logins into anon_root().
class FtpServer : public Peer {
  public:
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& anon_root() const { return anon_root_; }
    const FtpServerOptions& options() const { return options_; }
    // Puts a file under root(), owned by the test user as if uploaded, and returns its path.
    std::filesystem::path AddFile(const std::filesystem::path& relative,
                                  std::string_view text) const;
    // "ftp://127.0.0.1:PORT/path", or "ftps://" for implicit TLS.
    std::string Url(std::string_view path = "/") const;

    // The certificate files the server presents (for TLS), made by the test CA.
    const CertFiles& cert() const { return TestCa::Get().For(options_.cert); }

  protected:
    FtpServer(std::string name, FtpServerOptions options);

  private:
    FtpServerOptions options_;
    std::string user_ = kTestUser;
    std::string password_ = kTestPassword;
    std::filesystem::path root_, anon_root_;
};

// vsftpd 3: plain, explicit FTPS (session reuse on data connections required) or implicit
// FTPS; local test user and anonymous; active and passive data connections.
class Vsftpd final : public FtpServer {
  public:
    explicit Vsftpd(FtpServerOptions options = {});
};

// ProFTPD with mod_tls: plain, explicit or implicit FTPS, MLSD/MLST/MFMT, CCC.
class Proftpd final : public FtpServer {
  public:
    explicit Proftpd(FtpServerOptions options = {});
};

// Pure-FTPd: plain or explicit TLS (no implicit), MLSD, a multi-line greeting. The test user is
// a virtual user with the system test user's ids. No anonymous logins.
class PureFtpd final : public FtpServer {
  public:
    explicit PureFtpd(FtpServerOptions options = {});
};

}  // namespace zev::harness
