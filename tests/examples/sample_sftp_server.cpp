/*
 * Builds a working SFTP login in the constructor: a folder owned by the test user, a fresh client
 * key pair, an authorized keys file made from its public half, and last an sshd configured with
 * those paths. The order matters, as each step uses what the one before left on disk. HostKeyLine
 * then reads the host key from that running server and encodes it with Base64.
 */
#include "tests/examples/sample_sftp_server.h"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace zev::harness {

namespace {

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // A plain char may be signed, so without the uint8_t casts a byte of 0x80 or more would
        // fill the higher bits with ones.
        const unsigned v = unsigned(uint8_t(bytes[i])) << 16 |
                           unsigned(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
    }
    // One or two bytes are left over and get padded to four characters: "M" (0x4D) gives digits 19
    // and 16, so "TQ==".
    if (i < bytes.size()) {
        unsigned v = unsigned(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(uint8_t(bytes[i + 1])) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

SampleSftpServer::SampleSftpServer() {
    namespace fs = std::filesystem;
    // sshd reads the authorized keys as the test user, who must reach them.
    fs::permissions(work_.path(), fs::perms(0755));
    fs::create_directory(root());
    const passwd* user = ::getpwnam(kTestUser);
    if (user == nullptr || ::chown(root().c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error(std::string("cannot give the SFTP folder to ") + kTestUser);

    const CommandResult key =
        RunCommand({"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", "rsa", "-b", "2048", "-N", "",
                    "-C", "zev-sample", "-f", client_key().string()});
    if (key.exit_code != 0) throw std::runtime_error("ssh-keygen: " + key.err);
    const fs::path authorized = work_.path() / "authorized_keys";
    fs::copy_file(client_key().string() + ".pub", authorized);
    fs::permissions(authorized, fs::perms(0644));

    SshdOptions options;
    options.host_keys = {"ecdsa256"};
    // The sftp subsystem is declared in extra_config instead, where -d sets the start folder.
    options.sftp_subsystem = false;
    options.extra_config = {
        "Subsystem sftp internal-sftp -d " + root().string(),
        "AuthorizedKeysFile " + authorized.string(),
        // The component signs with RSA keys as "ssh-rsa" (SHA-1), which sshd no longer takes
        // unless told to.
        "PubkeyAcceptedAlgorithms +ssh-rsa",
    };
    sshd_ = std::make_unique<Sshd>(options);
}

std::string SampleSftpServer::HostKeyLine() const {
    return "ecdsa-sha2-nistp256 " + Base64(sshd_->HostKeyBlob("ecdsa256"));
}

}  // namespace zev::harness
