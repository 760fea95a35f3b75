#include "tests/harness/stock_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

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
    timeval timeout{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) close(fd_);
}

void RawConnection::Send(const std::string& bytes) {
    if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

std::string RawConnection::ReadReply() {
    std::string text;
    auto complete = [&text] {
        // The last line is "NNN " + text + CRLF.
        if (text.size() < 2 || !text.ends_with("\r\n")) return false;
        auto start = text.rfind("\r\n", text.size() - 3);
        start = start == std::string::npos ? 0 : start + 2;
        return text.size() - start >= 6 && text[start + 3] == ' ';
    };
    char buf[4096];
    while (!complete()) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace zev::harness
