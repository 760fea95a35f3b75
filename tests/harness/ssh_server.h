#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/harness/peer.h"

namespace zev::harness {

// Host-key kinds the SSH servers can be given: "rsa", "dsa", "ecdsa256", "ecdsa384",
// "ecdsa521", "ed25519".
using HostKeyKinds = std::vector<std::string>;

// An SSH server of the harness. Host keys are made for each server in its own dir (copied from
// one set made per test program, since DSA and RSA key generation is slow).
class SshServer : public Peer {
  public:
    // The public-key blob of the host key of that kind, as the server sends it.
    std::string HostKeyBlob(const std::string& kind) const;

  protected:
    explicit SshServer(std::string name) : Peer(std::move(name)) {}
    // Puts OpenSSH-format keys of the kinds in dir(); returns kind -> private key file.
    std::map<std::string, std::filesystem::path> InstallHostKeys(const HostKeyKinds& kinds);
    std::map<std::string, std::string> blobs_;
};

struct SshdOptions {
    // Adds the older names this client offers (DSA host key, SHA-1 key exchanges, CBC
    // ciphers, hmac-sha1-96 and hmac-md5) to the server's defaults.
    bool legacy = false;
    HostKeyKinds host_keys = {"rsa", "ecdsa256", "ed25519"};
    std::vector<std::string> extra_config;  // sshd_config lines; the first of a keyword wins
    // With a name, sshd runs with PAM under that PAM service (it takes the service name from
    // the name it was started by) and offers keyboard-interactive through it.
    std::string pam_service;
    // Without it the server refuses the "sftp" subsystem.
    bool sftp_subsystem = true;
};

// OpenSSH's sshd from Debian, unpacked by scripts/deps/ssh-peers.sh.
class Sshd : public SshServer {
  public:
    explicit Sshd(SshdOptions options = {});
};

// Dropbear: fixed algorithm offer; its host keys are the given kinds (no ed25519 in its own
// format here) converted to its format.
class Dropbear : public SshServer {
  public:
    explicit Dropbear(HostKeyKinds host_keys = {"rsa", "ecdsa256"});
};

struct ParamikoSshOptions {
    HostKeyKinds host_keys = {"ecdsa256"};
    std::vector<std::string> kex, ciphers, macs, compression;  // empty: Paramiko's defaults
    std::string local_version = "SSH-2.0-ParamikoPeer";
    // Re-keys after the client's service request: "" never, "same" with the same host key,
    // "other" after switching to a new key of the same kind.
    std::string rekey;
};

// Paramiko as a server, with its cipher table extended by blowfish-cbc and the rijndael names.
class ParamikoSsh : public SshServer {
  public:
    explicit ParamikoSsh(ParamikoSshOptions options);
    // What it logged ("rekeyed", errors).
    std::string Log() const;
};

// The raw scripted server of peers/raw_ssh.py, playing one case on one connection.
class RawSshPeer : public Peer {
  public:
    explicit RawSshPeer(const std::string& scenario);
    // The client's messages as recorded so far, one entry per line.
    std::vector<std::string> Received() const;
    // Waits (up to a generous limit) until the client closed the connection.
    bool WaitClosed() const;
};

}  // namespace zev::harness
