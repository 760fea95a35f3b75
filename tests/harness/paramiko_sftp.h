#pragma once

#include <string>

#include "tests/harness/ssh_server.h"

namespace zev::harness {

// Paramiko as an SFTP server playing one case of peers/paramiko_sftp.py (scripted
// authentication, refused subsystems, server requests, bad SFTP lengths) on one connection.
class ParamikoSftp : public SshServer {
  public:
    // script: the peer program in peers/ (paramiko_sftp_replies.py scripts the SFTP replies).
    explicit ParamikoSftp(const std::string& scenario,
                          const std::string& script = "paramiko_sftp.py");
    // What the client answered and did, as the peer logged it.
    std::string Log() const;
    // The folder it names as the start directory.
    std::filesystem::path Root() const { return dir() / "root"; }
};

}  // namespace zev::harness
