// Loopback peers and a window that records socket notifications.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/winsock.h"
#include "tests/platform/messaging/test_window.h"

namespace messaging_test {

constexpr UINT WM_SOCKET_NOTIFY = WM_USER + 1;

struct Note {
    SOCKET socket;
    WORD event;
    WORD error;
    bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{socket " << n.socket << ", event " << n.event << ", error " << n.error << "}";
}

// A window receiving WM_SOCKET_NOTIFY; `onNote` runs for each one as it is dispatched.
class NoteWindow {
  public:
    std::vector<Note> notes;
    std::function<void(const Note&)> onNote;

    NoteWindow() {
        window_.onMessage = [this](HWND h, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
            if (msg != WM_SOCKET_NOTIFY) return DefWindowProcA(h, msg, wp, lp);
            Note n{static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp)};
            notes.push_back(n);
            if (onNote) onNote(n);
            return 0;
        };
    }
    HWND hwnd() const { return window_.hwnd(); }
    size_t count(SOCKET s, WORD event) const {
        size_t n = 0;
        for (auto& x : notes) n += x.socket == s && x.event == event;
        return n;
    }

  private:
    TestWindow window_;
};

// An owned socket of this layer.
class Socket {
  public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : s_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept {
        reset(o.release());
        return *this;
    }
    SOCKET get() const { return s_; }
    SOCKET release() {
        SOCKET s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }
    void reset(SOCKET s = INVALID_SOCKET) {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = s;
    }

  private:
    SOCKET s_;
};

// A plain blocking descriptor for the far side of a connection.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(std::exchange(o.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A plain listening descriptor on a free loopback port.
inline Fd listenOnLoopback() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), 8), 0);
    return fd;
}

// A loopback port on which nobody listens.
inline std::uint16_t closedPort() {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return portOf(fd.get());
}

// Starts a connect of a new layer socket registered on `w` for `mask`; the layer answers
// WSAEWOULDBLOCK (or 0 when it was immediate).
inline Socket startConnect(const NoteWindow& w, std::uint16_t port, long mask) {
    Socket s(ws::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_NE(s.get(), INVALID_SOCKET);
    EXPECT_EQ(WSAAsyncSelect(s.get(), w.hwnd(), WM_SOCKET_NOTIFY, mask), 0);
    sockaddr_in a = loopback(port);
    int rc = ws::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    return s;
}

inline bool pumpFor(const std::function<bool()>& done) {
    return PumpUntil(done);
}

// Winsock started, and the thread's queue empty, around each test.
class WinsockFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
        DrainQueue();
    }
    void TearDown() override {
        DrainQueue();
        WSACleanup();
    }
};

constexpr long kAll = FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE;

// A connected pair: the layer's socket registered for `mask`, the plain peer, and the
// notifications of the connect already handled.
struct Connection {
    Socket mine;
    Fd peer;
};

inline Connection connectPair(NoteWindow& w, long mask = kAll) {
    Fd listener = listenOnLoopback();
    Connection c;
    c.mine = startConnect(w, portOf(listener.get()), mask);
    c.peer = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(c.peer.get(), 0);
    SOCKET s = c.mine.get();
    EXPECT_TRUE(pumpFor([&] { return w.count(s, FD_CONNECT) == 1; }));
    return c;
}

}  // namespace messaging_test
