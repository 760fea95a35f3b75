/*
 * Finds loopback TCP ports and tells who listens on them, using bind and connect probes and
 * Linux's /proc. ListensOn takes the inodes of matching listeners from the network table and then
 * looks for one among the process's own descriptors; the table covers the whole network namespace,
 * so only that second step ties a listener to the process. PickFreePort reserves nothing: its
 * probe socket is closed on return, so callers must cope with losing the port before their server
 * binds it.
 */
#include "tests/harness/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace zev::harness {
namespace {

class Socket {
  public:
    Socket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

sockaddr_in Loopback(uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

bool CanBind(uint16_t port, const char* address) {
    Socket s;
    int one = 1;
    // Lets the bind pass over old connections in TIME_WAIT; on Linux a port with a listener is
    // still refused.
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto addr = Loopback(port, address);
    return bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Inodes of the IPv4 sockets listening on address:port or 0.0.0.0:port, as seen from the
// network namespace of `pid`.
std::set<std::string> ListeningInodes(pid_t pid, uint16_t port, const char* address) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::set<std::string> inodes;
    in_addr bytes{};
    inet_pton(AF_INET, address, &bytes);
    char loopback[16], any[16];
    // The kernel prints the address as the 32-bit word in host order.
    std::snprintf(loopback, sizeof loopback, "%08X:%04X", static_cast<unsigned>(bytes.s_addr),
                  port);
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >>
            timeout >> inode;
        // State 0A is TCP_LISTEN; connected sockets on the same local port are passed over.
        if (state == "0A" && (local == loopback || local == any)) inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

uint16_t PickFreePort() {
    return PickFreePort("127.0.0.1");
}

uint16_t PickFreePort(const char* address) {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto port = static_cast<uint16_t>(pick(random));
        if (CanBind(port, address)) return port;
    }
    throw std::runtime_error("no free loopback port found");
}

bool ListensOn(pid_t pid, uint16_t port, const char* address) {
    auto inodes = ListeningInodes(pid, port, address);
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        // "socket:[12345]" has 14 characters, so substr(8, 5) yields the inode 12345.
        if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9)))
            return true;
    }
    return false;
}

// Success means a real connection, which the listener may see open and close again at once.
bool CanConnect(uint16_t port, const char* address) {
    Socket s;
    auto addr = Loopback(port, address);
    return connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace zev::harness
