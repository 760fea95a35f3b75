/*
 * Runs curl and Python's ftplib as child processes against a harness FTP server, and gives tests a
 * raw loopback socket for driving an FTP session by hand. Both clients get the server's login and
 * the test CA's path on their command lines. The raw connection is opened by its constructor; Send
 * writes to it, and ReadReply cuts one reply at a time out of a buffer that outlives the call.
 */
#include "tests/harness/stock_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace zev::harness {

CommandResult Curl(const FtpServer& server, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/curl",
                                     "--silent",
                                     "--show-error",
                                     "--max-time",
                                     "30",
                                     "--cacert",
                                     TestCa::Get().ca_cert().string(),
                                     "--user",
                                     server.user() + ":" + server.password()};
    // The test's arguments come last, so a repeated single-value option such as --max-time
    // overrides the one above.
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

CommandResult Ftplib(const FtpServer& server, DataMode mode, const std::string& op,
                     const std::string& remote, const std::string& input) {
    bool tls = server.options().tls != FtpTls::None;
    return RunCommand({kPython, (PeerScriptsDir() / "ftplib_client.py").string(),
                       std::to_string(server.port()), server.user(), server.password(),
                       tls ? "tls" : "plain", mode == DataMode::Active ? "active" : "passive",
                       TestCa::Get().ca_cert().string(), op, remote},
                      input);
}

RawConnection::RawConnection(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A silent server makes recv fail after 30 seconds, so ReadReply returns instead of hanging
    // the test.
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

uint16_t PassivePort(const std::string& reply) {
    unsigned h1, h2, h3, h4, p1, p2;
    const size_t open = reply.find('(');
    // All six numbers must be read, otherwise p1 and p2 would be used unset.
    if (open == std::string::npos ||
        std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return 0;
    // The port comes as high byte, then low byte: "195,80" gives 195 * 256 + 80 = 50000.
    return static_cast<uint16_t>(p1 * 256 + p2);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

void RawConnection::Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error here; SIGPIPE would end the
    // whole test program. A partial write counts as a failure too.
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

std::string RawConnection::ReadReply() {
    // The length of the first whole reply in pending_, or 0 while it is incomplete: a reply
    // ends at a line that starts with its code and a space.
    auto replyLength = [this]() -> size_t {
        // The code and its separator take four characters, and pending_[3] is read below.
        if (pending_.size() < 4) return 0;
        const std::string code = pending_.substr(0, 3);
        for (size_t start = 0;;) {
            const size_t end = pending_.find("\r\n", start);
            if (end == std::string::npos) return 0;
            const bool last = pending_.compare(start, 3, code) == 0 && end - start >= 4 &&
                              pending_[start + 3] == ' ';
            // A first line without '-' after the code is a whole reply. "220-Hi\r\n220 Ready.\r\n"
            // goes on past its first line, finds "220 " at offset 8 and returns 20.
            if (last || (start == 0 && pending_[3] != '-')) return end + 2;
            start = end + 2;
        }
    };
    char buf[4096];
    size_t n = 0;
    // The buffer is checked before recv, since an earlier read may already have brought this
    // reply.
    while ((n = replyLength()) == 0) {
        const ssize_t got = recv(fd_, buf, sizeof buf, 0);
        // Close, error and timeout all end here, with the partial text handed out and the buffer
        // left empty.
        if (got <= 0) return std::exchange(pending_, {});
        pending_.append(buf, static_cast<size_t>(got));
    }
    std::string reply = pending_.substr(0, n);
    pending_.erase(0, n);
    return reply;
}

}  // namespace zev::harness
