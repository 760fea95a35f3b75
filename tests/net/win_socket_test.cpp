// The socket core against real loopback connections: connect, notifications in order, their
// deferral during events, deletion with messages queued, and throttling tick by tick.
#include "net/win_socket.h"

#include <gtest/gtest.h>
#include <time.h>

#include <memory>

#include "net/openssl_fips.h"
#include "net/openssl_functions.h"
#include "net/socket_event_marks.h"
#include "net/socket_startup.h"
#include "tests/net/socket_test_support.h"

namespace {

using namespace socket_test;

std::string Pattern(size_t count) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) text[i] = PatternByte(i);
    return text;
}

TEST(SocketConnect, ReachesALoopbackListenerByAddressAndByName) {
    // The name goes through the resolver thread and the platform's resolver, which the tests
    // answer for (nothing here reaches a real name server).
    std::atomic<int> lookups{0};
    ResolverNames names(Names{{"peer.zev.test", "127.0.0.1"}}, [&] { ++lookups; });
    struct Case {
        const char* host;
        int lookups;  // a dotted address is connected at once, without the resolver
    } cases[] = {{"127.0.0.1", 0}, {"peer.zev.test", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        lookups = 0;
        LoopbackPeer peer([](int connection) { SendPattern(connection, 5); });
        std::vector<Seen> log;
        RecordingSocket socket(&log);
        ExpectStarted(socket.Connect(c.host, peer.port()));
        ASSERT_TRUE(PumpUntil([&] { return socket.Count('X') == 1; }));
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.front(), (Seen{'C', 0}));
        EXPECT_EQ(socket.received, Pattern(5));
        EXPECT_EQ(lookups.load(), c.lookups);
    }
}

TEST(SocketConnect, FailuresArriveAsFDConnect) {
    ResolverNames names(Names{{"multicast.zev.test", "224.0.0.1"}});
    struct Case {
        const char* host;
        USHORT port;
        long error;
    } cases[] = {
        {"127.0.0.1", ClosedPort(), WSAECONNREFUSED},
        {"nowhere.zev.test", 21, WSAHOST_NOT_FOUND},
        // A name that resolves to where TCP cannot go reports that, not "host not found".
        {"multicast.zev.test", 21, WSAENETUNREACH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::vector<Seen> log;
        RecordingSocket socket(&log);
        ExpectStarted(socket.Connect(c.host, c.port));
        ASSERT_TRUE(PumpUntil([&] { return socket.Count('C') == 1; }));
        EXPECT_EQ(log.front(), (Seen{'C', c.error}));
        PumpPending();
        EXPECT_EQ(socket.Count('R') + socket.Count('S') + socket.Count('X'), 0u);
    }
}

// Accepts as the owner does for an active-mode data connection: the accepted connection takes
// the listener's place in the same socket object.
class AcceptingSocket : public RecordingSocket {
  public:
    using RecordingSocket::RecordingSocket;
    void FDAccept(int error) override {
        RecordingSocket::FDAccept(error);
        Attach(ws::accept(GetHandle(), nullptr, nullptr));
    }
};

TEST(SocketAccept, AcceptedConnectionIsReadThroughTheSameSocket) {
    std::vector<Seen> log;
    AcceptingSocket socket(&log);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ASSERT_EQ(ws::bind(socket.GetHandle(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(ws::getsockname(socket.GetHandle(), reinterpret_cast<sockaddr*>(&address), &length),
              0);
    ASSERT_EQ(ws::listen(socket.GetHandle(), 1), 0);
    ASSERT_EQ(socket.AsyncSelect(FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE), 0);

    std::thread client([port = address.sin_port] {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = port;
        if (::connect(c, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0)
            SendPattern(c, 300);
        ::close(c);
    });
    const bool closed = PumpUntil([&] { return socket.Count('X') == 1; });
    client.join();
    ASSERT_TRUE(closed);
    EXPECT_EQ(log.front(), (Seen{'A', 0}));
    EXPECT_EQ(log.back(), (Seen{'X', 0}));
    EXPECT_EQ(socket.received, Pattern(300));
}

TEST(SocketTransfer, PeerSendingAMegabyteAndClosingIsReadInFullBeforeTheClose) {
    constexpr size_t kSize = 1 << 20;
    LoopbackPeer peer([](int c) { SendPattern(c, kSize); });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('X') == 1; }));
    PumpPending();

    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], (Seen{'C', 0}));
    EXPECT_EQ(log[1], (Seen{'S', 0}));
    EXPECT_EQ(log.back(), (Seen{'X', 0}));
    EXPECT_EQ(socket.Count('X'), 1u);
    EXPECT_EQ(socket.Count('S'), 1u);
    EXPECT_EQ(socket.received.size(), kSize);
    EXPECT_TRUE(socket.received == Pattern(kSize));
}

TEST(SocketDeferral, NotificationsHeldDuringAnEventReplayInArrivalOrder) {
    std::promise<void> sendNow;
    auto go = sendNow.get_future().share();
    LoopbackPeer peer([go](int c) {
        go.wait();
        SendPattern(c, 4);
        char byte;
        ::recv(c, &byte, 1, 0);  // stays open until the socket goes
    });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('S') == 1; }));
    log.clear();

    // Marked as the main object's event wrappers mark it.
    SocketEnterEvent(&socket);
    EXPECT_EQ(SocketWindow(&socket), socket.GetWindow());
    sendNow.set_value();
    ASSERT_TRUE(PumpUntil([&] { return socket.HeldBackCount() == 1; }));  // the real read
    const auto post = [&](WORD event, WORD error) {
        PostMessageA(socket.GetWindow(), WM_SOCKET_NOTIFY, 0, MAKELONG(event, error));
    };
    post(FD_READ_BUFFERED, 1);
    post(FD_READ_BUFFERED, 2);
    PostMessageA(socket.GetWindow(), WM_TIMER, 7, 0);
    post(FD_READ_BUFFERED, 3);
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('T') == 1; }));
    PumpPending();
    // Timer ticks are not held back; notifications are.
    EXPECT_EQ(log, (std::vector<Seen>{{'T', 7}}));
    EXPECT_EQ(socket.HeldBackCount(), 4u);

    SocketLeaveEvent(&socket);
    post(FD_READ_BUFFERED, 4);  // arrives after the event, so after everything held back
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('R') == 5; }));
    PumpPending();
    EXPECT_EQ(log, (std::vector<Seen>{{'T', 7}, {'R', 0}, {'R', 1}, {'R', 2}, {'R', 3}, {'R', 4}}));
    EXPECT_EQ(socket.received, Pattern(4));
}

TEST(SocketDeferral, TheSecondTimerTicksEvenDuringAnEvent) {
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    socket.BeginEvent();
    socket.SetTimer(1, TIMER_SECOND);
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('T') == 1; }));
    socket.KillTimer(TIMER_SECOND);
    socket.EndEvent();
    EXPECT_EQ(log, (std::vector<Seen>{{'T', static_cast<long>(TIMER_SECOND)}}));
}

TEST(SocketDeferral, DeletedSocketNeverSeesWhatWasQueuedForIt) {
    LoopbackPeer peer([](int c) { SendPattern(c, 100); });
    std::vector<Seen> log;
    auto socket = std::make_unique<RecordingSocket>(&log);
    ExpectStarted(socket->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket->Count('S') == 1; }));

    socket->BeginEvent();
    ASSERT_TRUE(PumpUntil([&] { return socket->HeldBackCount() >= 1; }));
    const HWND window = socket->GetWindow();
    socket->EndEvent();  // the replay message is queued
    PostMessageA(window, WM_SOCKET_NOTIFY, 0, MAKELONG(FD_READ_BUFFERED, 0));
    PostMessageA(window, WM_TIMER, 7, 0);
    const size_t seen = log.size();
    socket.reset();

    EXPECT_FALSE(IsWindow(window));
    PumpPending();
    EXPECT_EQ(log.size(), seen);
}

TEST(SocketDeferral, DeletedSocketDropsTheResolversLateAnswer) {
    std::promise<void> release;
    auto released = release.get_future().share();
    ResolverNames names(Names{{"slow.zev.test", "127.0.0.1"}}, [released] { released.wait(); });
    std::vector<Seen> log;
    auto socket = std::make_unique<RecordingSocket>(&log);
    EXPECT_EQ(socket->Connect("slow.zev.test", 21), 0);
    socket.reset();
    release.set_value();
    ASSERT_TRUE(WaitForResolverThreads(20000));
    PumpPending();
    EXPECT_TRUE(log.empty());
}

// Ticks are posted by the test, one at a time, instead of coming from the 100 ms timer, so
// that the allowances are counted without any clock.
class ThrottledSocketTest : public ::testing::Test {
  protected:
    static constexpr LONG kAllowance = 1000;
    static constexpr int kTicks = 20;

    void Throttle(RecordingSocket& socket) {
        socket.m_throttle = true;
        socket.m_tickAllowance = kAllowance;
        socket.onConnect = [this](RecordingSocket& s) {
            s.KillTimer(TIMER_THROTTLE);
            granted_ = kAllowance;  // one allowance comes with the connect
        };
    }
    void Tick(RecordingSocket& socket) {
        granted_ += kAllowance;
        PostMessageA(socket.GetWindow(), WM_TIMER, TIMER_THROTTLE, 0);
    }
    size_t granted_ = 0;
};

TEST_F(ThrottledSocketTest, HandsOutNoMoreThanTheAllowancesGranted) {
    constexpr size_t kTotal = kAllowance * (kTicks + 1);
    std::promise<void> closeNow;
    auto close = closeNow.get_future().share();
    LoopbackPeer peer([close](int c) {
        SendPattern(c, kTotal);
        close.wait();
    });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    Throttle(socket);
    socket.onReceived = [this](RecordingSocket& s, int) { EXPECT_LE(s.received.size(), granted_); };
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('C') == 1; }));

    ASSERT_TRUE(PumpUntil([&] { return socket.received.size() == granted_; }));
    for (int tick = 0; tick < kTicks; ++tick) {
        Tick(socket);
        ASSERT_TRUE(PumpUntil([&] { return socket.received.size() == granted_; })) << tick;
    }
    PumpPending();
    EXPECT_EQ(socket.received.size(), kTotal);

    // The peer's close is delivered once everything buffered was handed out.
    closeNow.set_value();
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('X') == 1; }));
    EXPECT_EQ(log.back(), (Seen{'X', 0}));
    EXPECT_TRUE(socket.received == Pattern(kTotal));
}

TEST_F(ThrottledSocketTest, PeersCloseComesAfterEverythingBufferedWasHandedOut) {
    constexpr size_t kTotal = 50000;
    LoopbackPeer peer([](int c) { SendPattern(c, kTotal); });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    Throttle(socket);  // no tick is ever posted: only the close lets the rest through
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('X') == 1; }));
    PumpPending();
    EXPECT_EQ(log.back(), (Seen{'X', 0}));
    EXPECT_EQ(socket.Count('X'), 1u);
    EXPECT_TRUE(socket.received == Pattern(kTotal));
}

TEST_F(ThrottledSocketTest, SendsNoMoreThanTheAllowancesGranted) {
    constexpr size_t kOffered = kAllowance * (kTicks + 1) + 5000;
    std::atomic<size_t> arrived{0};
    std::promise<size_t> total;
    LoopbackPeer peer([&](int c) { total.set_value(ReadToEnd(c, &arrived)); });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    Throttle(socket);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('C') == 1; }));

    const std::string data = Pattern(kOffered);
    // Taken whole; only what the budget allows goes out now.
    EXPECT_EQ(socket.Send(data.data(), static_cast<int>(data.size()), 0),
              static_cast<int>(data.size()));
    for (int tick = 0; tick <= kTicks; ++tick) {
        ASSERT_TRUE(PumpUntil([&] { return arrived.load() == granted_; })) << tick;
        EXPECT_EQ(socket.Count('S'), 0u);  // nothing drained yet, so no FDSend
        if (tick < kTicks) Tick(socket);
    }
    PumpPending();
    socket.Close();
    EXPECT_EQ(total.get_future().get(), granted_);
}

TEST_F(ThrottledSocketTest, BudgetsStopAtTheLargestValueAndStillHandOut) {
    LoopbackPeer peer([](int c) {
        SendPattern(c, 3000);
        char byte;
        ::recv(c, &byte, 1, 0);
    });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    Throttle(socket);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('C') == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return socket.received.size() == 1000; }));

    // The allowance of an unlimited rate; twelve ticks would overflow a plain sum.
    socket.m_tickAllowance = 0x7FFFFFFF / 10;
    for (int tick = 0; tick < 12; ++tick)
        PostMessageA(socket.GetWindow(), WM_TIMER, TIMER_THROTTLE, 0);
    ASSERT_TRUE(PumpUntil([&] { return socket.received.size() == 3000; }));
    PumpPending();
    EXPECT_EQ(socket.m_sendBudget, 0x7FFFFFFF);
    EXPECT_GT(socket.m_receiveBudget, 0x7FFFFFFF - 3000);
}

// Shows what the throttle holds, and what it still held when the close was delivered.
class ClosingSocket : public RecordingSocket {
  public:
    using RecordingSocket::RecordingSocket;
    DWORD HeldIncoming() const { return m_receiveBuffer.GetLength(); }
    void FDClose(int error) override {
        heldAtClose = HeldIncoming() + QueuedSendBytes();
        RecordingSocket::FDClose(error);
    }
    DWORD heldAtClose = ~0u;
};

// The rate is lifted while both buffers hold bytes: those are handed out and sent first, in
// order, before the network is read or written directly, and the peer's close still comes
// after the last of them. The owner reads one piece per notification, so the socket itself
// must ask for the reads that empty its buffer.
TEST_F(ThrottledSocketTest, LiftingTheThrottleKeepsWhatItHeldFirstAndInOrder) {
    constexpr size_t kIncoming = 300000, kHeld = 50000, kDirect = 20000;
    std::promise<void> lifted;
    auto liftedNow = lifted.get_future().share();
    std::promise<std::string> arrived;
    LoopbackPeer peer([&, liftedNow](int c) {
        SendPattern(c, kIncoming);
        liftedNow.wait();
        ::shutdown(c, SHUT_WR);
        std::string bytes;
        char block[65536];
        for (ssize_t n; (n = ::recv(c, block, sizeof block, 0)) > 0;) bytes.append(block, n);
        arrived.set_value(bytes);
    });
    std::vector<Seen> log;
    ClosingSocket socket(&log);
    Throttle(socket);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('C') == 1; }));
    // One allowance handed out of the piece read from the network, one sent of what was taken.
    ASSERT_TRUE(PumpUntil([&] { return socket.received.size() == granted_; }));
    const std::string outgoing = Pattern(kHeld + kDirect);
    ASSERT_EQ(socket.Send(outgoing.data(), kHeld, 0), static_cast<int>(kHeld));
    ASSERT_GT(socket.HeldIncoming(), 0u);
    ASSERT_GT(socket.QueuedSendBytes(), 0u);

    socket.SetTickAllowance(0);
    lifted.set_value();
    size_t sent = kHeld;
    while (sent < outgoing.size()) {
        const size_t writes = socket.Count('S');
        const int n =
            socket.Send(outgoing.data() + sent, static_cast<int>(outgoing.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        ASSERT_TRUE(PumpUntil([&] { return socket.Count('S') > writes; }));
    }
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('X') == 1; }));
    EXPECT_EQ(socket.heldAtClose, 0u);
    EXPECT_TRUE(socket.received == Pattern(kIncoming));
    socket.Close();
    auto peerGot = arrived.get_future();
    EXPECT_TRUE(peerGot.get() == outgoing);
}

// A derived Send that ends with the socket deleted, as a TLS socket's may through its owner.
class DeletedByItsFlush : public RecordingSocket {
  public:
    DeletedByItsFlush(std::vector<Seen>* log, bool* deleted)
        : RecordingSocket(log), deleted_(deleted) {}
    int Send(const void* buffer, int length, int flags) override {
        if (buffer || !armed) return RecordingSocket::Send(buffer, length, flags);
        *deleted_ = true;
        delete this;
        return 0;
    }
    bool armed = false;

  private:
    bool* deleted_;
};

TEST_F(ThrottledSocketTest, SocketDeletedByItsOwnFlushIsNotTouchedAgain) {
    // Both places that flush the send buffer: the tick and a write notification.
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } cases[] = {
        {"tick", WM_TIMER, TIMER_THROTTLE, 0},
        {"write", WM_SOCKET_NOTIFY, 0, MAKELONG(FD_WRITE, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer([](int connection) { ReadToEnd(connection); });
        std::vector<Seen> log;
        bool deleted = false;
        auto* socket = new DeletedByItsFlush(&log, &deleted);
        Throttle(*socket);
        ExpectStarted(socket->Connect("127.0.0.1", peer.port()));
        ASSERT_TRUE(PumpUntil([&] { return socket->Count('S') == 1; }));
        const std::string data(5000, 'x');
        ASSERT_EQ(socket->Send(data.data(), static_cast<int>(data.size()), 0), 5000);
        socket->armed = true;  // 4000 bytes wait for the next flush
        const HWND window = socket->GetWindow();
        PostMessageA(window, c.message, c.wParam, c.lParam);
        ASSERT_TRUE(PumpUntil([&] { return deleted; }));
        EXPECT_FALSE(IsWindow(window));
        PumpPending();
    }
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(SocketIdle, ConnectedSocketWithNothingToDoUsesNoCpu) {
    std::promise<void> done;
    auto finished = done.get_future().share();
    LoopbackPeer peer([finished](int) { finished.wait(); });
    std::vector<Seen> log;
    RecordingSocket socket(&log);
    ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(PumpUntil([&] { return socket.Count('S') == 1; }));
    PumpPending();
    const size_t seen = log.size();

    // Waiting for input while nothing happens must sleep, not spin.
    const double cpuBefore = ThreadCpuSeconds();
    int wakeUps = 0;
    for (int i = 0; i < 5; ++i) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_TIMEOUT)
            ++wakeUps;
        PumpPending();
    }
    const double cpu = ThreadCpuSeconds() - cpuBefore;
    done.set_value();
    EXPECT_EQ(wakeUps, 0);
    EXPECT_LT(cpu, 0.05);
    EXPECT_EQ(log.size(), seen);
}

TEST(SocketSharing, SocketsShareTheStartupAndTheTlsTable) {
    ASSERT_EQ(BindOpenSslFunctions(nullptr, nullptr), 0u);
    {
        std::vector<Seen> logA, logB;
        auto first = std::make_unique<RecordingSocket>(&logA);
        RecordingSocket second(&logB);
        // The window class is registered by the first; both get windows of their own.
        ASSERT_NE(first->GetWindow(), nullptr);
        ASSERT_NE(second.GetWindow(), nullptr);
        EXPECT_NE(first->GetWindow(), second.GetWindow());
        EXPECT_TRUE(CzevWinSocket::LibrariesStarted());
        // The library under live sockets is never switched.
        EXPECT_EQ(SwitchFipsLibraries(""), kErrorFipsChangeRefused);
        first.reset();
        EXPECT_EQ(SwitchFipsLibraries(""), kErrorFipsChangeRefused);

        LoopbackPeer peer([](int c) { SendPattern(c, 64); });
        ExpectStarted(second.Connect("127.0.0.1", peer.port()));
        ASSERT_TRUE(PumpUntil([&] { return second.Count('X') == 1; }));
        EXPECT_EQ(second.received, Pattern(64));
        unsigned char digest[SHA_DIGEST_LENGTH] = {};
        OpenSslFunctionTable.SHA1(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
        EXPECT_EQ(digest[0], 0xA9);  // SHA-1("abc") = a9993e36...
    }
    EXPECT_EQ(SwitchFipsLibraries(""), 0u);
    EXPECT_TRUE(CzevWinSocket::LibrariesStarted());  // once per process, never undone
}

}  // namespace
