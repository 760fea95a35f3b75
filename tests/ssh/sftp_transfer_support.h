// What the tests of SFTP transfers share: the servers (OpenSSH's sshd with internal-sftp and
// with sftp-server, dropbear with sftp-server, proftpd's mod_sftp), each with a folder the
// test user may change, named as the server names it, and a local folder beside it.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sftp_session.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/ftp_server.h"
#include "tests/harness/temp_dir.h"

namespace sftp_test {

namespace fs = std::filesystem;

// The server's sftp-server program, as the SSH peers' script unpacks it.
inline constexpr char kSftpServer[] = "/opt/zev-ssh-peers/usr/lib/openssh/sftp-server";

// proftpd's mod_sftp, the test user locked into the server's root folder ("/" on the wire).
inline std::unique_ptr<zev::harness::Proftpd> ProftpdSftp(const fs::path& keyFolder,
                                                          std::vector<std::string> extra = {}) {
    const fs::path key = keyFolder / "proftpd_rsa";
    auto r = zev::harness::RunCommand(
        {"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", "rsa", "-N", "", "-f", key.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    zev::harness::FtpServerOptions options;
    options.anonymous = false;
    options.extra_config = {"ModulePath " + zev::harness::PeerBinary("usr/lib/proftpd").string(),
                            "LoadModule mod_sftp.c",
                            "<IfModule mod_sftp.c>",
                            "  SFTPEngine on",
                            "  SFTPHostKey " + key.string(),
                            "  SFTPLog " + (keyFolder / "sftp.log").string(),
                            "  SFTPAuthMethods password"};
    for (std::string& line : extra) options.extra_config.push_back("  " + line);
    options.extra_config.push_back("</IfModule>");
    return std::make_unique<zev::harness::Proftpd>(options);
}

// Hands a name to the test user, so that the server (running as that user) may change it.
inline void GiveToTestUser(const fs::path& path) {
    const passwd* user = ::getpwnam(kUser);
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
}

// The text of the last Done, for failure messages (the component's texts are ASCII).
inline std::string DoneText(const SftpSession& s) {
    std::string out;
    for (const RecordedCall& c : s.sink.calls)
        if (c.dispid == Ev::Done && !c.texts.empty()) {
            out.clear();
            for (char16_t ch : c.texts[0]) out.push_back(ch < 128 ? static_cast<char>(ch) : '?');
        }
    return out;
}

// One server with its folder: where the folder is on disk and what the server calls it.
struct TransferTarget {
    const char* name;
    const zev::harness::Peer* peer;
    fs::path disk;
    std::string wire;

    std::u16string Remote(const std::string& file) const {
        return zev::test::Wide(wire + (wire.back() == '/' ? "" : "/") + file);
    }
    void Put(const std::string& file, const std::string& bytes) const {
        zev::harness::WriteFile(disk / file, bytes);
        GiveToTestUser(disk / file);
    }
    std::string Get(const std::string& file) const {
        return zev::transfer_test::Contents(disk / file);
    }
};

// A local folder for the host's side, and the servers, each with its folder.
struct TransferServers {
    explicit TransferServers(bool withProftpd = true) {
        fs::permissions(shared.path(), fs::perms::all);
        GiveToTestUser(shared.path());
        SshdOptions withServer;
        withServer.sftp_subsystem = false;
        withServer.extra_config.push_back(std::string("Subsystem sftp ") + kSftpServer);
        sshdWithServer = std::make_unique<Sshd>(withServer);
        if (withProftpd) {
            proftpd = ProftpdSftp(keys.path());
            GiveToTestUser(proftpd->root());
        }
    }
    std::vector<TransferTarget> All() const {
        // A folder of its own for each, so that what one test leaves does not meet another.
        auto folder = [this](const char* name) {
            const fs::path path = shared.path() / name;
            fs::create_directories(path);
            GiveToTestUser(path);
            return path;
        };
        const fs::path internal = folder("internal"), server = folder("server"),
                       dropbearFolder = folder("dropbear");
        std::vector<TransferTarget> all = {
            {"sshd internal-sftp", &sshd, internal, internal.string()},
            {"sshd sftp-server", sshdWithServer.get(), server, server.string()},
            {"dropbear", &dropbear, dropbearFolder, dropbearFolder.string()},
        };
        if (proftpd) all.push_back({"proftpd mod_sftp", proftpd.get(), proftpd->root(), "/"});
        return all;
    }
    using Sshd = zev::harness::Sshd;
    using SshdOptions = zev::harness::SshdOptions;
    zev::harness::TempDir local{"zev-sftp-local"};
    zev::harness::TempDir shared{"zev-sftp-remote"};
    zev::harness::TempDir keys{"zev-sftp-keys"};
    Sshd sshd;
    std::unique_ptr<Sshd> sshdWithServer;
    zev::harness::Dropbear dropbear;
    std::unique_ptr<zev::harness::Proftpd> proftpd;
};

}  // namespace sftp_test
