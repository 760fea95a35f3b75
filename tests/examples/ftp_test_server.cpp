// Starts one FTP server of the test harness (or, with --sftp, the sample's sshd) on a free
// loopback port, in its own temp folder, prints where it is and how to log on (one name=value
// line each, then "ready"), and keeps it running until standard input closes or the process
// gets SIGINT, SIGTERM or SIGHUP; then it stops the server and removes its folder.
//
//   zev-ftp-test-server [--tls none|explicit|implicit | --sftp]
//
// The SFTP server adds hostkey= (its public key as an OpenSSH line) and key= (a private key
// file it accepts for the user).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/examples/sample_sftp_server.h"
#include "tests/harness/harness.h"

namespace {

using namespace zev::harness;

bool ParseTls(int argc, char** argv, FtpTls& tls, bool& sftp) {
    if (argc == 1) return true;
    if (argc == 2 && std::strcmp(argv[1], "--sftp") == 0) return sftp = true;
    if (argc != 3 || std::strcmp(argv[1], "--tls") != 0) return false;
    const std::string mode = argv[2];
    if (mode == "none") return tls = FtpTls::None, true;
    if (mode == "explicit") return tls = FtpTls::Explicit, true;
    if (mode == "implicit") return tls = FtpTls::Implicit, true;
    return false;
}

// Blocks until stdin reaches its end or one of the signals arrives.
void WaitForEnd(int signals) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char buffer[256];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    FtpTls tls = FtpTls::None;
    bool sftp = false;
    if (!ParseTls(argc, argv, tls, sftp)) {
        std::fputs("usage: zev-ftp-test-server [--tls none|explicit|implicit | --sftp]\n", stderr);
        return 2;
    }
    // The signals are read from a descriptor, so the server is always stopped by its owner.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("signalfd");
        return 1;
    }
    // A reader that went away must not kill us before the server is stopped.
    signal(SIGPIPE, SIG_IGN);
    try {
        if (sftp) {
            SampleSftpServer sftpServer;
            const Sshd& server = sftpServer.server();
            std::printf("host=%s\nport=%u\nuser=%s\npassword=%s\nroot=%s\npid=%d\n",
                        server.host().c_str(), unsigned(server.port()), kTestUser, kTestPassword,
                        sftpServer.root().c_str(), int(server.pid()));
            std::printf("hostkey=%s\nkey=%s\nready\n", sftpServer.HostKeyLine().c_str(),
                        sftpServer.client_key().c_str());
            std::fflush(stdout);
            WaitForEnd(signals);
            return 0;
        }
        FtpServerOptions options;
        options.tls = tls;
        options.anonymous = false;
        Vsftpd server(options);
        std::printf("host=%s\nport=%u\nuser=%s\npassword=%s\nroot=%s\npid=%d\n",
                    server.host().c_str(), unsigned(server.port()), server.user().c_str(),
                    server.password().c_str(), server.root().c_str(), int(server.pid()));
        if (tls != FtpTls::None) std::printf("ca=%s\n", TestCa::Get().ca_cert().c_str());
        std::printf("ready\n");
        std::fflush(stdout);
        WaitForEnd(signals);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zev-ftp-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
