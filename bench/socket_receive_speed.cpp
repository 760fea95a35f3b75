// Receives 1 GiB over loopback through the socket core (notifications on the hidden window,
// 32768-byte reads as the data channel makes them) and prints the rate beside a plain blocking
// recv loop over the same kind of connection, in the same run, in interleaved rounds, with the
// median of the per-round ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchRatios.h"
#include "net/win_socket.h"

namespace {

// Sender stops after exactly this many bytes, and ThroughSocketCore compares its own count with
// the same figure.
constexpr size_t kTotal = size_t(1) << 30;
// Both receivers ask for this much per call, so 1 GiB takes at least 2^30 / 2^15 = 32768 reads on
// either side.
constexpr int kReadSize = 32768;

// A listener on 127.0.0.1 whose first connection gets kTotal bytes and is closed.
class Sender {
  public:
    Sender() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // The port was left 0 for bind, so the kernel picked a free one; it has to be read back
        // before a client can be told where to connect.
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 1);
        // Started after listen, so a client may connect as soon as the constructor returns: the
        // backlog holds the connection until accept takes it.
        thread_ = std::thread([this] {
            const int c = ::accept(listener_, nullptr, nullptr);
            std::vector<char> block(1 << 20, 'x');
            for (size_t sent = 0; sent < kTotal;) {
                // The min trims the last block so the total never passes kTotal. After a partial
                // send the next one starts at the front of the block again, which is harmless as
                // every byte is 'x'.
                const ssize_t n = ::send(c, block.data(), std::min(block.size(), kTotal - sent), 0);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(c);
        });
    }
    ~Sender() {
        // Waits for the sending to end before the listener goes. The thread sits in accept until
        // someone connects, so each Sender needs one client.
        thread_.join();
        ::close(listener_);
    }
    USHORT port() const { return port_; }

  private:
    int listener_;
    USHORT port_;
    std::thread thread_;
};

class CountingSocket : public CzevWinSocket {
  public:
    CountingSocket() {
        Create(AF_INET, SOCK_STREAM, 0);
        AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    }
    void FDReceive(int) override { Read(); }
    void FDClose(int) override {
        // Bytes may still be queued when the close is reported. They are drained before closed is
        // set, because the message loop stops at that flag and would leave them uncounted.
        while (Read() > 0) {
        }
        closed = true;
    }
    int Read() {
        const int n = Receive(block_.data(), kReadSize, 0);
        // Zero and negative results are kept out of the sum (a negative one would wrap as size_t)
        // but still returned, which is what ends the loop in FDClose.
        if (n > 0) received += static_cast<size_t>(n);
        return n;
    }
    size_t received = 0;
    bool closed = false;

  private:
    std::vector<char> block_ = std::vector<char>(kReadSize);
};

double ThroughSocketCore() {
    Sender sender;
    // Declared after the sender, so it is destroyed first, before the sender's destructor joins
    // its thread.
    CountingSocket socket;
    const auto start = std::chrono::steady_clock::now();
    socket.Connect("127.0.0.1", sender.port());
    MSG message;
    while (!socket.closed) {
        while (!socket.closed && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        // Reached once the queue is empty: sleeps until a message arrives or 100 ms pass, instead
        // of spinning. The check of closed skips a pointless wait after the last message.
        if (!socket.closed) MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (socket.received != kTotal) std::printf("short read: %zu bytes\n", socket.received);
    // Divides what really arrived, not kTotal, so a short run still gives a true rate: 2^30 bytes
    // in 0.5 s is about 2147 MB/s.
    return static_cast<double>(socket.received) / seconds;
}

double PlainRecv() {
    Sender sender;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sender.port());
    const auto start = std::chrono::steady_clock::now();
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    std::vector<char> block(kReadSize);
    size_t received = 0;
    for (;;) {
        const ssize_t n = ::recv(s, block.data(), block.size(), 0);
        // The sender's close gives 0 here and is the normal end; an error ends the loop too.
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(s);
    return static_cast<double>(received) / seconds;
}

}  // namespace

// bench_socket_receive_speed [--rounds N]: N interleaved rounds (the order alternating, as the
// machine's load shifts), then the medians.
int main(int argc, char** argv) {
    int rounds = 5;
    // Options come in pairs, so a last flag without a value is ignored. A count of 0 or a
    // non-number becomes 1, which keeps back() below valid.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    std::vector<double> core, plain;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if (zev::bench::TurnOrder(round, k, 2) == 0)
                core.push_back(ThroughSocketCore());
            else
                plain.push_back(PlainRecv());
        }
        std::printf("round %d  socket core %.0f MB/s, plain recv %.0f MB/s, ratio %.2f\n",
                    round + 1, core.back() / 1e6, plain.back() / 1e6, core.back() / plain.back());
    }
    // Each round adds one rate to both vectors, so equal indexes belong to the same round.
    const zev::bench::RoundRatios ratios(core, plain);
    std::printf(
        "loopback receive, %d-byte reads, median of %d: socket core %.0f MB/s, plain recv "
        "%.0f MB/s; ratio socket core / plain recv %s (median of the per-round ratios "
        "[min-max])\n",
        kReadSize, rounds, zev::bench::Median(core) / 1e6, zev::bench::Median(plain) / 1e6,
        ratios.Text().c_str());
    return 0;
}
