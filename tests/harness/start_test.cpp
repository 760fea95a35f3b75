// A server whose bind loses the race for its port is started again on another, also when the
// one that took the port no longer listens by the time its exit is noticed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/harness/peer.h"
#include "tests/harness/ports.h"

namespace zev::harness {
namespace {

// Holds a loopback port bound but not listening, without SO_REUSEADDR: a server's bind to it
// fails, and nobody answers a connection there.
class BoundPort {
  public:
    explicit BoundPort(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundPort() { close(fd_); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    bool bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

// A plain listener in Python, as the harness's own servers bind.
constexpr const char* kListener =
    "import socket, sys, time\n"
    "s = socket.socket()\n"
    "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
    "s.listen(1)\n"
    "time.sleep(60)\n";

// Its first port is taken between the pick and the bind.
class RacedListener : public Peer {
  public:
    RacedListener() : Peer("raced-listener") {
        Start([this](uint16_t port) {
            ports.push_back(port);
            if (ports.size() == 1) taken = std::make_unique<BoundPort>(port);
            Launch launch;
            launch.argv = {kPython, "-c", kListener, std::to_string(port)};
            launch.output_path = dir() / "listener-output.log";
            return launch;
        });
    }
    std::vector<uint16_t> ports;
    std::unique_ptr<BoundPort> taken;
};

TEST(PeerStart, ABindThatLostItsPortIsRetriedOnAnother) {
    RacedListener peer;
    ASSERT_TRUE(peer.taken && peer.taken->bound());
    ASSERT_EQ(peer.ports.size(), 2u) << peer.Logs();
    EXPECT_NE(peer.ports[0], peer.ports[1]);
    EXPECT_EQ(peer.port(), peer.ports[1]);
    EXPECT_TRUE(peer.Running());
    EXPECT_TRUE(CanConnect(peer.port()));
    EXPECT_FALSE(CanConnect(peer.ports[0]));
}

}  // namespace
}  // namespace zev::harness
