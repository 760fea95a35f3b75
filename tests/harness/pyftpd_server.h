#pragma once

#include <string>

#include "tests/harness/ftp_server.h"

namespace zev::harness {

// pyftpdlib: plain or explicit TLS (no implicit), MLSD/MLST/MFMT. `overrides` is Python run
// with the handler class as `H`, to play odd servers, e.g.
//   "def ftp_SIZE(self, path): self.respond('550 No size here.')\nH.ftp_SIZE = ftp_SIZE"
// Its log (every command and reply) is pyftpd.log in dir().
class PyFtpd final : public FtpServer {
  public:
    explicit PyFtpd(FtpServerOptions options = {}, std::string overrides = {});
};

}  // namespace zev::harness
