// What the SFTP walk tests share: an sshd over a folder holding the walk tree, whose
// sftp-server logs every request, and a session logged on to it.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sftp_session.h"
#include "tests/ftp/WalkSupport.h"

namespace sftp_test {

namespace fs = std::filesystem;

// The server's sftp-server program, as the SSH peers' script unpacks it.
inline constexpr char kWalkSftpServer[] = "/opt/zev-ssh-peers/usr/lib/openssh/sftp-server";

// An sshd whose sftp-server logs every request into a file of its own, over a folder holding
// the walk tree (as tree/ and target/) and an empty up/.
struct WalkServer {
    WalkServer() : dir("zev-sftp-walk"), logs("zev-sftp-walk-log") {
        fs::permissions(dir.path(), fs::perms(0755));
        fs::permissions(logs.path(), fs::perms(0755));
        zev::walk_test::MakeWalkTree(dir.path());
        fs::create_directory(dir.path() / "up");
        zev::walk_test::GiveTreeToTestUser(dir.path());
        zev::walk_test::GiveTreeToTestUser(logs.path());
        zev::harness::SshdOptions options;
        options.sftp_subsystem = false;
        // The user's shell runs the command, so its log can go to a file.
        options.extra_config.push_back(std::string("Subsystem sftp ") + kWalkSftpServer +
                                       " -e -l INFO 2>>" + (logs.path() / "sftp.log").string());
        server = std::make_unique<zev::harness::Sshd>(options);
    }
    std::string Remote(const std::string& relative) const {
        return (dir.path() / relative).string();
    }
    // The paths of the requests sftp-server logged with that verb ("remove", "rmdir",
    // "mkdir", "opendir"), in their order (bytes outside ASCII as octal escapes), the first
    // `from` of them left out.
    std::vector<std::string> Requests(const std::string& verb, size_t from = 0) const {
        std::vector<std::string> out;
        const fs::path file = logs.path() / "sftp.log";
        std::istringstream lines(fs::exists(file) ? zev::harness::ReadFile(file) : std::string());
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(verb + " ", 0) != 0) continue;
            const size_t start = line.find('"');
            const size_t end = line.rfind('"');
            if (start == std::string::npos || end <= start) continue;
            if (from > 0)
                --from;  // an earlier walk's
            else
                out.push_back(line.substr(start + 1, end - start - 1));
        }
        return out;
    }
    zev::harness::TempDir dir, logs;
    std::unique_ptr<zev::harness::Sshd> server;
};

struct Logged {
    explicit Logged(const WalkServer& server) { EXPECT_EQ(s.Logon(*server.server), 0); }
    SftpSession s;
};

}  // namespace sftp_test
