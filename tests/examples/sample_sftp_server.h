// The SFTP server the sample host and the demo log on to: the harness's sshd with one ECDSA host
// key made for this process, the test user's sessions starting in a folder of their own, and a
// client key pair the server accepts for that user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/harness/harness.h"

namespace zev::harness {

class SampleSftpServer {
  public:
    SampleSftpServer();

    const Sshd& server() const { return *sshd_; }
    // Where the test user's sessions start; what is put there is theirs.
    std::filesystem::path root() const { return work_.path() / "files"; }
    // The host key as an OpenSSH public-key line ("ecdsa-sha2-nistp256 AAAA...").
    std::string HostKeyLine() const;
    // An RSA private key in PEM form that the server accepts for the test user.
    std::filesystem::path client_key() const { return work_.path() / "id_rsa"; }

  private:
    TempDir work_{"zev-sample-sftp"};
    std::unique_ptr<Sshd> sshd_;
};

}  // namespace zev::harness
