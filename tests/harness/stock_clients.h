#pragma once

#include <string>
#include <vector>

#include "tests/harness/ftp_server.h"
#include "tests/harness/process.h"

namespace zev::harness {

// curl against `server` as its test user, trusting the test CA, with `args` appended.
CommandResult Curl(const FtpServer& server, const std::vector<std::string>& args);

enum class DataMode { Passive, Active };

// Python's ftplib against `server` as its test user: "get" writes the file to out, "put" sends
// `input`. TLS is explicit when the server has it.
CommandResult Ftplib(const FtpServer& server, DataMode mode, const std::string& op,
                     const std::string& remote, const std::string& input = {});

// The port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply (0 when it has none).
uint16_t PassivePort(const std::string& reply);

// A plain TCP connection to a loopback port, for tests that hold a session open.
class RawConnection {
  public:
    explicit RawConnection(uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    void Send(const std::string& bytes);
    // The next whole FTP reply (through its last line "NNN text"), or what came before the peer
    // closed. Bytes that follow the reply in the same read stay for the next call.
    std::string ReadReply();

  private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace zev::harness
