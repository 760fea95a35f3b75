// Socket notifications on real loopback connections.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "tests/platform/messaging/socket_fixture.h"

using namespace messaging_test;
using namespace std::chrono_literals;

namespace {

class NotifyTest : public WinsockFixture {};

double threadCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(NotifyTest, ConnectReportsItsOutcomeOnce) {
    struct Case {
        const char* name;
        bool listening;
        std::vector<WORD> events;  // in order
        WORD connectError;
    };
    const std::vector<Case> cases = {
        {"refused", false, {FD_CONNECT}, WSAECONNREFUSED},
        {"accepted", true, {FD_CONNECT, FD_WRITE}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteWindow w;
        Fd listener;
        std::uint16_t port = closedPort();
        if (c.listening) {
            listener = listenOnLoopback();
            port = portOf(listener.get());
        }
        Socket s = startConnect(w, port, kAll);
        ASSERT_TRUE(pumpFor([&] { return w.count(s.get(), FD_CONNECT) == 1; }));
        // Nothing more comes from a bounded wait once the outcome is known.
        DispatchWhatComesWithin(50ms);
        std::vector<WORD> events;
        for (auto& n : w.notes) {
            EXPECT_EQ(n.socket, s.get());
            events.push_back(n.event);
            if (n.event == FD_CONNECT) {
                EXPECT_EQ(n.error, c.connectError);
            }
        }
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(NotifyTest, IPv6ConnectionsNotifyAlike) {
    Fd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t alen = sizeof a;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &alen);

    // The address comes the way the component finds it: getaddrinfo, first result.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    ASSERT_EQ(
        ws::getaddrinfo("localhost", std::to_string(ntohs(a.sin6_port)).c_str(), &hints, &list), 0);
    ASSERT_EQ(list->ai_family, AF_INET6);
    NoteWindow w;
    Socket s(ws::socket(AF_INET6, SOCK_STREAM, 0));
    ASSERT_EQ(WSAAsyncSelect(s.get(), w.hwnd(), WM_SOCKET_NOTIFY, kAll), 0);
    int rc = ws::connect(s.get(), list->ai_addr, static_cast<int>(list->ai_addrlen));
    ws::freeaddrinfo(list);
    if (rc != 0) {
        EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(pumpFor([&] { return w.count(s.get(), FD_WRITE) == 1; }));
    EXPECT_EQ(w.notes.front(), (Note{s.get(), FD_CONNECT, 0}));
    ASSERT_EQ(::send(peer.get(), "v6", 2, MSG_NOSIGNAL), 2);
    ASSERT_TRUE(pumpFor([&] { return w.count(s.get(), FD_READ) == 1; }));
    sockaddr_in6 peerAddr{};
    int plen = sizeof peerAddr;
    ASSERT_EQ(ws::getpeername(s.get(), reinterpret_cast<sockaddr*>(&peerAddr), &plen), 0);
    EXPECT_EQ(peerAddr.sin6_port, a.sin6_port);
}

TEST_F(NotifyTest, AMegabyteInOneWriteIsReadThroughReEnabledReads) {
    NoteWindow w;
    Connection c = connectPair(w);
    SOCKET s = c.mine.get();
    constexpr size_t kSize = 1 << 20;
    std::vector<char> sent(kSize);
    for (size_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::thread writer([&] {
        // One write of the whole megabyte; the kernel takes it as the reader makes room.
        size_t off = 0;
        while (off < kSize) {
            ssize_t n = ::send(c.peer.get(), sent.data() + off, kSize - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    });
    std::vector<char> got;
    int reads = 0, wouldBlock = 0;
    w.onNote = [&](const Note& n) {
        if (n.event != FD_READ) return;
        ++reads;
        // One small read per notification: the rest must be announced again.
        char buf[4096];
        int r = ws::recv(s, buf, sizeof buf, 0);
        if (r > 0)
            got.insert(got.end(), buf, buf + r);
        else if (r < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
            ++wouldBlock;
    };
    ASSERT_TRUE(pumpFor([&] { return got.size() >= kSize; }));
    writer.join();
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(wouldBlock, 0);  // every FD_READ found data
    EXPECT_GE(reads, static_cast<int>(kSize / 4096));
    // All read: an idle wait now stays idle.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
}

TEST_F(NotifyTest, ReadIsAnnouncedOnceUntilARecvEvenAFailedOne) {
    NoteWindow w;
    Connection c = connectPair(w);
    SOCKET s = c.mine.get();
    ASSERT_EQ(::send(c.peer.get(), "0123456789", 10, MSG_NOSIGNAL), 10);
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_READ) == 1; }));
    // Nobody reads (a throttled reader, say): no second FD_READ, and no CPU spent waiting.
    ASSERT_EQ(::send(c.peer.get(), "more", 4, MSG_NOSIGNAL), 4);
    double before = threadCpuSeconds();
    DispatchWhatComesWithin(100ms);
    EXPECT_LT(threadCpuSeconds() - before, 0.05);
    EXPECT_EQ(w.count(s, FD_READ), 1u);

    // A partial read leaves data: announced again at once.
    char buf[64];
    ASSERT_EQ(ws::recv(s, buf, 4, 0), 4);
    EXPECT_EQ(DrainQueue().size(), 1u);
    ASSERT_EQ(ws::recv(s, buf, sizeof buf, 0), 10);
    // Everything read: quiet until new data comes; a recv that finds nothing re-enables too.
    EXPECT_TRUE(DrainQueue().empty());
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    size_t reads = w.count(s, FD_READ);
    ASSERT_EQ(::send(c.peer.get(), "again", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_READ) == reads + 1; }));
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 5);
}

TEST_F(NotifyTest, WriteIsAnnouncedAgainOnlyAfterAFullBufferDrains) {
    NoteWindow w;
    Connection c = connectPair(w);
    SOCKET s = c.mine.get();
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_WRITE) == 1; }));
    // Sends that go through whole re-enable nothing.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ws::send(s, "0123456789", 10, 0), 10);
    DispatchWhatComesWithin(50ms);
    EXPECT_EQ(w.count(s, FD_WRITE), 1u);

    // Fill everything until the layer says it would block.
    int small = 4096;
    ws::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&small), sizeof small);
    std::vector<char> chunk(65536, 'x');
    size_t queued = 100;
    for (;;) {
        int n = ws::send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n < 0) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            break;
        }
        queued += static_cast<size_t>(n);
    }
    size_t before = w.count(s, FD_WRITE);
    std::atomic<size_t> drained{0};
    std::thread reader([&] {
        char buf[65536];
        while (drained < queued) {
            ssize_t n = ::recv(c.peer.get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            drained += static_cast<size_t>(n);
        }
    });
    // Room again: announced once more, and the socket takes data.
    ASSERT_TRUE(pumpFor([&] { return drained == queued && w.count(s, FD_WRITE) > before; }));
    reader.join();
    EXPECT_EQ(ws::send(s, "y", 1, 0), 1);
    size_t after = w.count(s, FD_WRITE);
    DispatchWhatComesWithin(50ms);
    EXPECT_EQ(w.count(s, FD_WRITE), after);
}

TEST_F(NotifyTest, CloseIsReportedOnceEvenWithDataUnread) {
    struct Case {
        const char* name;
        bool reset;
        WORD closeError;
    };
    for (const Case& c : {Case{"graceful", false, 0}, Case{"reset", true, WSAECONNRESET}}) {
        SCOPED_TRACE(c.name);
        NoteWindow w;
        Connection conn = connectPair(w);
        SOCKET s = conn.mine.get();
        ASSERT_EQ(::send(conn.peer.get(), "hello, world", 12, MSG_NOSIGNAL), 12);
        ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_READ) == 1; }));
        if (c.reset) {
            linger l{1, 0};
            ::setsockopt(conn.peer.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        conn.peer.reset();
        // Nobody reads, and the close still comes.
        ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_CLOSE) == 1; }));
        EXPECT_EQ(w.notes.back().error, c.closeError);
        if (!c.reset) {
            char buf[64];
            EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 12);
            EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 0);
        }
        DispatchWhatComesWithin(50ms);
        EXPECT_EQ(w.count(s, FD_CLOSE), 1u);
    }
}

// Descriptor numbers come back at once: a notification still queued for a closed socket must
// never reach the socket that takes its number next.
TEST_F(NotifyTest, ClosingDropsTheSocketsQueuedNotifications) {
    NoteWindow w;
    Connection conn = connectPair(w);
    const SOCKET s = conn.mine.get();
    ASSERT_EQ(::send(conn.peer.get(), "late", 4, MSG_NOSIGNAL), 4);
    conn.peer.reset();
    // Let readiness become queued messages without dispatching them.
    MSG m;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!PeekMessageA(&m, w.hwnd(), WM_SOCKET_NOTIFY, WM_SOCKET_NOTIFY, PM_NOREMOVE)) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    ASSERT_EQ(closesocket(conn.mine.release()), 0);
    DispatchWhatComesWithin(50ms);
    EXPECT_EQ(w.count(s, FD_READ) + w.count(s, FD_CLOSE), 0u);
}

TEST_F(NotifyTest, AcceptedSocketsInheritTheListenersRegistration) {
    NoteWindow w;
    Socket listener(ws::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(0);
    ASSERT_EQ(ws::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(ws::listen(listener.get(), 4), 0);
    ASSERT_EQ(WSAAsyncSelect(listener.get(), w.hwnd(), WM_SOCKET_NOTIFY, kAll | FD_ACCEPT), 0);
    int len = sizeof a;
    ASSERT_EQ(ws::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);

    Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    Fd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(first.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(pumpFor([&] { return w.count(listener.get(), FD_ACCEPT) == 1; }));
    ASSERT_EQ(::connect(second.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The second connection waits behind the first FD_ACCEPT until an accept re-enables it.
    DispatchWhatComesWithin(50ms);
    EXPECT_EQ(w.count(listener.get(), FD_ACCEPT), 1u);

    Socket accepted(ws::accept(listener.get(), nullptr, nullptr));
    ASSERT_NE(accepted.get(), INVALID_SOCKET);
    SOCKET s = accepted.get();
    ASSERT_TRUE(pumpFor(
        [&] { return w.count(s, FD_WRITE) == 1 && w.count(listener.get(), FD_ACCEPT) == 2; }));
    ASSERT_EQ(::send(first.get(), "abc", 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_READ) == 1; }));
    char buf[8];
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 3);
    first.reset();
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_CLOSE) == 1; }));
    // The listener's own registration is untouched.
    Socket next(ws::accept(listener.get(), nullptr, nullptr));
    EXPECT_NE(next.get(), INVALID_SOCKET);
}

TEST_F(NotifyTest, ARegistrationPostsAtOnceForWhatAlreadyHolds) {
    NoteWindow w;
    // Connected (blocking, as a new socket is) and with data waiting before anyone asked for
    // notifications.
    Fd listener = listenOnLoopback();
    Connection c;
    c.mine = Socket(ws::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(portOf(listener.get()));
    ASSERT_EQ(ws::connect(c.mine.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    c.peer = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    SOCKET s = c.mine.get();
    ASSERT_EQ(::send(c.peer.get(), "data", 4, MSG_NOSIGNAL), 4);
    pollfd p{static_cast<int>(s), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_TRUE(w.notes.empty());

    ASSERT_EQ(WSAAsyncSelect(s, w.hwnd(), WM_SOCKET_NOTIFY, FD_READ | FD_WRITE), 0);
    // Posted by the call itself, not by a later look at the socket.
    auto queued = DrainQueue();
    ASSERT_EQ(queued.size(), 2u);
    std::set<WORD> events;
    for (auto& q : queued) {
        EXPECT_EQ(q.wParam, s);
        events.insert(WSAGETSELECTEVENT(q.lParam));
    }
    EXPECT_EQ(events, (std::set<WORD>{FD_READ, FD_WRITE}));

    // A new mask replaces the old one: only what it names comes.
    ASSERT_EQ(WSAAsyncSelect(s, w.hwnd(), WM_SOCKET_NOTIFY, FD_CLOSE), 0);
    EXPECT_TRUE(DrainQueue().empty());
    c.peer.reset();
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_CLOSE) == 1; }));
    EXPECT_EQ(w.count(s, FD_READ), 0u);

    // A mask of 0 ends the notifications and leaves the socket non-blocking.
    ASSERT_EQ(WSAAsyncSelect(s, w.hwnd(), 0, 0), 0);
    ULONG blocking = 0;
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), 0);
}

TEST_F(NotifyTest, ADestroyedWindowEndsItsSocketsNotifications) {
    auto w = std::make_unique<NoteWindow>();
    Connection c = connectPair(*w);
    SOCKET s = c.mine.get();
    w.reset();
    ASSERT_EQ(::send(c.peer.get(), "late", 4, MSG_NOSIGNAL), 4);
    c.peer.reset();
    // The socket is ready, but there is nobody to tell: the wait stays idle.
    double before = threadCpuSeconds();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_TRUE(DrainQueue().empty());
    EXPECT_LT(threadCpuSeconds() - before, 0.05);
    char buf[8];
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 4);
}

TEST_F(NotifyTest, AnIdleConnectionCostsNoCpu) {
    NoteWindow w;
    Connection c = connectPair(w);
    ASSERT_TRUE(pumpFor([&] { return w.count(c.mine.get(), FD_WRITE) == 1; }));
    // Connected, writable, nothing to read: nothing armed may keep the thread awake.
    double before = threadCpuSeconds();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 300, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_LT(threadCpuSeconds() - before, 0.05);
}

TEST_F(NotifyTest, NotificationsGoToTheThreadOfTheWindow) {
    Fd listener = listenOnLoopback();
    std::promise<SOCKET> connected;
    std::promise<void> dataSent;
    std::vector<Note> seen;
    DWORD seenOn = 0;
    std::thread owner([&] {
        NoteWindow w;
        w.onNote = [&](const Note&) { seenOn = GetCurrentThreadId(); };
        Socket s = startConnect(w, portOf(listener.get()), kAll);
        ASSERT_TRUE(pumpFor([&] { return w.count(s.get(), FD_WRITE) == 1; }));
        connected.set_value(s.get());
        // Only this thread waits; the readiness is noticed inside its wait.
        ASSERT_TRUE(pumpFor([&] { return w.count(s.get(), FD_READ) == 1; }));
        seen = w.notes;
        dataSent.get_future().wait();
    });
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    SOCKET s = connected.get_future().get();
    ASSERT_EQ(::send(peer.get(), "hi", 2, MSG_NOSIGNAL), 2);
    dataSent.set_value();
    owner.join();
    EXPECT_NE(seenOn, GetCurrentThreadId());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Note{s, FD_READ, 0}));
    // This thread never got any of them.
    EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(NotifyTest, TheQueueDescriptorWakesAHostLoopForSocketData) {
    NoteWindow w;
    Connection c = connectPair(w);
    SOCKET s = c.mine.get();
    ASSERT_TRUE(pumpFor([&] { return w.count(s, FD_WRITE) == 1; }));
    int fd = GetMessageQueueDescriptor();
    EXPECT_FALSE(Readable(fd, 0));
    ASSERT_EQ(::send(c.peer.get(), "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(Readable(fd, 20000));
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_SOCKET_NOTIFY);
    EXPECT_EQ(WSAGETSELECTEVENT(m.lParam), FD_READ);
    // Announced and not yet read: the descriptor does not keep the host spinning.
    EXPECT_FALSE(Readable(fd, 0));
}

}  // namespace
