// A loopback TCP peer on its own thread, a socket that records its notifications, and pumping
// until a condition holds, for the socket core's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/win_socket.h"

namespace socket_test {

// A TCP socket bound to 127.0.0.1 at a port the system picks.
inline int BindLoopback(USHORT* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return s;
}

// Listens on 127.0.0.1 at a free port and runs script on the first connection it accepts.
class LoopbackPeer {
  public:
    using Script = std::function<void(int connection)>;

    explicit LoopbackPeer(Script script) {
        listener_ = BindLoopback(&port_);
        ::listen(listener_, 4);
        thread_ = std::thread([this, script = std::move(script)] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            script(connection);
            ::close(connection);
        });
    }
    ~LoopbackPeer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends an accept that never got a connection
        thread_.join();
        ::close(listener_);
    }
    USHORT port() const { return port_; }

  private:
    int listener_ = -1;
    USHORT port_ = 0;
    std::thread thread_;
};

// Answers the platform's name resolution for the test's lifetime: the names given resolve to
// their IPv4 address, every other name is not found. before() runs first in each lookup, on
// the resolving thread (to hold a lookup back).
using Names = std::map<std::string, std::string>;
class ResolverNames {
  public:
    explicit ResolverNames(Names names, std::function<void()> before = {}) {
        previous_ = ws::SetResolver(
            [names = std::move(names), before = std::move(before)](
                const std::string& name, int, std::vector<ws::ResolvedAddress>& out) {
                if (before) before();
                const auto it = names.find(name);
                if (it == names.end()) return WSAHOST_NOT_FOUND;
                ws::ResolvedAddress address;
                address.family = AF_INET;
                inet_pton(AF_INET, it->second.c_str(), address.bytes);
                out.push_back(address);
                return 0;
            });
    }
    ~ResolverNames() { ws::SetResolver(previous_); }
    ResolverNames(const ResolverNames&) = delete;
    ResolverNames& operator=(const ResolverNames&) = delete;

  private:
    ws::Resolver previous_;
};

// Sends count bytes of a known pattern, the byte at offset i being PatternByte(i).
inline char PatternByte(size_t i) {
    return static_cast<char>((i * 7 + i / 251) & 0xFF);
}
inline bool SendPattern(int connection, size_t count) {
    std::vector<char> block(65536);
    for (size_t sent = 0; sent < count;) {
        const size_t n = std::min(block.size(), count - sent);
        for (size_t i = 0; i < n; ++i) block[i] = PatternByte(sent + i);
        const ssize_t done = ::send(connection, block.data(), n, MSG_NOSIGNAL);
        if (done <= 0) return false;
        sent += static_cast<size_t>(done);
    }
    return true;
}
// Reads until the other side closes; the number of bytes read.
inline size_t ReadToEnd(int connection, std::atomic<size_t>* progress = nullptr) {
    char block[65536];
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(connection, block, sizeof(block), 0);
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
        if (progress) progress->store(total);
    }
}

// A port on 127.0.0.1 where nothing listens.
inline USHORT ClosedPort() {
    USHORT port = 0;
    ::close(BindLoopback(&port));
    return port;
}

// Dispatches every message of the thread until done() holds or the bound passes; whether
// done() held.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
            if (done()) return true;
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

// Dispatches what is queued now, waiting for nothing.
inline void PumpPending() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Connect's immediate result: done, or in progress.
inline void ExpectStarted(int result) {
    if (result != 0) {
        EXPECT_EQ(result, SOCKET_ERROR);
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
}

// One handler call as the socket saw it.
struct Seen {
    char handler;  // 'R' receive, 'S' send, 'A' accept, 'C' connect, 'X' close, 'T' timer
    long value;    // the error, or the timer id
    bool operator==(const Seen&) const = default;
    friend void PrintTo(const Seen& s, std::ostream* os) { *os << s.handler << s.value; }
};

// Records every handler call in a log that outlives the socket, and reads what arrives.
class RecordingSocket : public CzevWinSocket {
  public:
    explicit RecordingSocket(std::vector<Seen>* log) : log_(log) {
        Create(AF_INET, SOCK_STREAM, 0);
        AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    }

    std::string received;
    // Called from FDConnect, after it was logged.
    std::function<void(RecordingSocket&)> onConnect;
    // Called from FDReceive after each read that handed bytes out.
    std::function<void(RecordingSocket&, int count)> onReceived;
    // Receive asks for at most this much per notification.
    int readSize = 32768;

    size_t Count(char handler) const {
        size_t n = 0;
        for (const Seen& s : *log_) n += s.handler == handler;
        return n;
    }

    void FDReceive(int error) override {
        log_->push_back({'R', error});
        std::vector<char> block(static_cast<size_t>(readSize));
        const int n = Receive(block.data(), readSize, 0);
        if (n > 0) {
            received.append(block.data(), static_cast<size_t>(n));
            if (onReceived) onReceived(*this, n);
        }
    }
    void FDSend(int error) override { log_->push_back({'S', error}); }
    void FDAccept(int error) override { log_->push_back({'A', error}); }
    void FDConnect(int error) override {
        log_->push_back({'C', error});
        if (onConnect) onConnect(*this);
    }
    // As the owner does: whatever is still unread is read at the close.
    void FDClose(int error) override {
        log_->push_back({'X', error});
        std::vector<char> block(65536);
        for (;;) {
            const int n = Receive(block.data(), static_cast<int>(block.size()), 0);
            if (n <= 0) break;
            received.append(block.data(), static_cast<size_t>(n));
        }
    }
    void FDTimer(UINT_PTR id) override { log_->push_back({'T', static_cast<long>(id)}); }

    using CzevWinSocket::m_closePending;
    using CzevWinSocket::m_receiveBuffer;

  private:
    std::vector<Seen>* log_;
};

}  // namespace socket_test
