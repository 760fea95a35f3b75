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

// Overrides: every data connection, protected ones too, moves about that many bytes a second
// each way, paced in tenths of a second (pyftpdlib's ThrottledDTPHandler).
std::string PyFtpdThrottledData(int bytesPerSecond);
// Overrides: an upload's data connection is read no more once that many bytes came, while
// the control connection goes on answering.
std::string PyFtpdStalledUploads(long long afterBytes);

}  // namespace zev::harness
