#pragma once

#include <string>

#include "tests/harness/ssh_server.h"

namespace zev::harness {

// Paramiko as an SFTP server playing one case of peers/paramiko_sftp.py (scripted
// authentication, refused subsystems, server requests, bad SFTP lengths) on one connection.
class ParamikoSftp : public SshServer {
  public:
    explicit ParamikoSftp(const std::string& scenario);
    // What the client answered and did, as the peer logged it.
    std::string Log() const;
    // The folder it names as the start directory.
    std::filesystem::path Root() const { return dir() / "root"; }
};

}  // namespace zev::harness
