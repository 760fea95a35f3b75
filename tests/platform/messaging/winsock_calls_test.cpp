// Winsock calls without notifications: error codes, address text, names and the resolver.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/windows.h"
#include "tests/platform/messaging/socket_fixture.h"

using namespace messaging_test;

namespace {

// Checks the socket layer's calls that need no window: how errno values become Winsock codes, how
// address text is parsed and printed, how names are resolved and how startup is counted.
// Connection tests run on one thread against plain loopback descriptors. A failing socket call
// returns SOCKET_ERROR and leaves its code for WSAGetLastError, so the code is read straight after
// the call, while Resolve and getaddrinfo return theirs directly. The installed resolver is shared
// state, which the resolver fixture puts back to its default after a test.
TEST(WinsockErrors, EveryErrnoOfTheTableHasItsCode) {
    // The mapping is not one to one: EINPROGRESS joins EAGAIN as WSAEWOULDBLOCK, so a connect
    // under way looks like one that would block, and EPIPE joins ECONNRESET.
    const std::vector<std::pair<int, int>> table = {
        {0, 0},
        {EINTR, WSAEINTR},
        {EBADF, WSAEBADF},
        {EACCES, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {EALREADY, WSAEALREADY},
        {ENOTSOCK, WSAENOTSOCK},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETRESET, WSAENETRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ENOBUFS, WSAENOBUFS},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ESHUTDOWN, WSAESHUTDOWN},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ENAMETOOLONG, WSAENAMETOOLONG},
        {EHOSTDOWN, WSAEHOSTDOWN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
    };
    for (auto [err, code] : table) EXPECT_EQ(WSAErrorFromErrno(err), code) << std::strerror(err);
    // The last error is per thread and holds the caller's own codes too.
    WSASetLastError(30040);
    EXPECT_EQ(WSAGetLastError(), 30040);
}

TEST(WinsockErrors, CallsReportWinsockCodes) {
    char buf[4];
    EXPECT_EQ(ws::recv(INVALID_SOCKET, buf, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    Socket s(ws::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(ws::send(s.get(), "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);

    // A port somebody listens on cannot be bound again.
    Fd taken = listenOnLoopback();
    // `taken` has to stay open through the bind, since its listening socket is what holds the
    // port.
    sockaddr_in a = loopback(portOf(taken.get()));
    EXPECT_EQ(ws::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);

    // A blocking connect to nobody gives the refusal directly.
    a = loopback(closedPort());
    Socket t(ws::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(ws::connect(t.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST(WinsockErrors, SendingToAGonePeerIsAnErrorNotASignal) {
    // The default action of SIGPIPE would end the test program.
    auto old = std::signal(SIGPIPE, SIG_DFL);
    Fd listener = listenOnLoopback();
    Socket s(ws::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(portOf(listener.get()));
    // The kernel completes the handshake through the listen backlog, so connect returns before
    // accept4 is called and one thread is enough.
    ASSERT_EQ(ws::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    {
        Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Linger on with zero seconds makes the close at the end of this block reset the
        // connection instead of ending it in order.
        linger l{1, 0};
        ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    int rc = 0;
    // A send can still succeed before the reset is noticed, so it is repeated, up to 100 times,
    // until one fails.
    for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) rc = ws::send(s.get(), "abcd", 4, 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    EXPECT_TRUE(WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAECONNABORTED)
        << WSAGetLastError();

    // After our own shutdown the answer is that one.
    Socket t(ws::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(ws::connect(t.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // This peer stays open, so the error below comes from the shutdown on our side.
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_EQ(ws::shutdown(t.get(), SD_SEND), 0);
    EXPECT_EQ(ws::send(t.get(), "abcd", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    std::signal(SIGPIPE, old);
}

TEST(WinsockAddresses, DottedTextIsReadAsWindowsReadsIt) {
    const std::vector<std::pair<const char*, ULONG>> table = {
        {"127.0.0.1", htonl(0x7F000001)},
        {"1.2.3.4", htonl(0x01020304)},
        {"0x7f.1", htonl(0x7F000001)},
        {"1.2.3", htonl(0x01020003)},
        {"010.0.0.1", htonl(0x08000001)},
        {"4294967294", htonl(0xFFFFFFFE)},
        {"1.2.3.4 trailing", htonl(0x01020304)},
        {"255.255.255.255", INADDR_NONE},
        {"", INADDR_NONE},
        {" 1.2.3.4", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1..2", INADDR_NONE},
        {"1.2.", INADDR_NONE},
        {"08.1.1.1", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"ftp.example.test", INADDR_NONE},
        {"4294967296", INADDR_NONE},
    };
    for (auto [text, value] : table) EXPECT_EQ(ws::inet_addr(text), value) << '"' << text << '"';
    EXPECT_EQ(ws::inet_addr(nullptr), INADDR_NONE);
    in_addr in;
    in.s_addr = htonl(0xC0A80A01);
    EXPECT_STREQ(ws::inet_ntoa(in), "192.168.10.1");
}

class ResolverTest : public ::testing::Test {
  protected:
    void TearDown() override { ws::SetResolver({}); }
};

TEST_F(ResolverTest, DefaultAnswersLiteralsAndLocalNamesWithoutLookups) {
    struct Case {
        const char* name;
        int family;
        std::vector<std::string> expected;  // first addresses, as text
    };
    // Case and a closing dot do not matter in local names, and AF_UNSPEC puts the IPv6 address
    // first.
    const std::vector<Case> cases = {
        {"127.0.0.1", AF_INET, {"127.0.0.1"}}, {"10.1.2.3", AF_UNSPEC, {"10.1.2.3"}},
        {"::1", AF_UNSPEC, {"::1"}},           {"localhost", AF_INET, {"127.0.0.1"}},
        {"LocalHost.", AF_INET6, {"::1"}},     {"localhost", AF_UNSPEC, {"::1", "127.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ws::ResolvedAddress> out;
        ASSERT_EQ(ws::Resolve(c.name, c.family, out), 0);
        std::vector<std::string> texts;
        for (auto& a : out) {
            char buf[INET6_ADDRSTRLEN];
            texts.push_back(inet_ntop(a.family, a.bytes, buf, sizeof buf));
        }
        // The whole list is compared, so an extra address or another order fails.
        EXPECT_EQ(texts, c.expected);
    }
    std::vector<ws::ResolvedAddress> out;
    // A literal of the other family is a known name without a fitting address, hence WSANO_DATA
    // and not WSAHOST_NOT_FOUND.
    EXPECT_EQ(ws::Resolve("127.0.0.1", AF_INET6, out), WSANO_DATA);
    EXPECT_EQ(ws::Resolve("", AF_INET, out), WSAHOST_NOT_FOUND);

    // The machine's own name, as the component reads it at start.
    char own[256];
    ASSERT_EQ(ws::gethostname(own, sizeof own), 0);
    hostent* h = ws::gethostbyname(own);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    char tiny[1];
    EXPECT_EQ(ws::gethostname(tiny, sizeof tiny), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(ResolverTest, AnInstalledResolverDecidesWhatNamesMean) {
    // The resolver returns 0 or the Winsock code the lookup is to fail with. `a.family` is left at
    // its default, which the AF_INET check below shows to be IPv4, so four bytes in network order
    // are enough.
    ws::SetResolver([](const std::string& name, int, std::vector<ws::ResolvedAddress>& out) {
        if (name != "ftp.example.test") return WSAHOST_NOT_FOUND;
        ws::ResolvedAddress a;
        in_addr_t ip = htonl(0x7F000005);
        std::memcpy(a.bytes, &ip, 4);
        out.push_back(a);
        return 0;
    });
    hostent* h = ws::gethostbyname("ftp.example.test");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ws::inet_ntoa(*reinterpret_cast<in_addr*>(h->h_addr_list[0])), "127.0.0.5");
    EXPECT_EQ(h->h_addr_list[1], nullptr);
    EXPECT_EQ(ws::gethostbyname("other.example.test"), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);

    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    ASSERT_EQ(ws::getaddrinfo("ftp.example.test", "2121", &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_STREQ(list->ai_canonname, "ftp.example.test");
    auto* sin = reinterpret_cast<sockaddr_in*>(list->ai_addr);
    EXPECT_EQ(ntohs(sin->sin_port), 2121);
    EXPECT_EQ(sin->sin_addr.s_addr, htonl(0x7F000005));
    EXPECT_EQ(list->ai_next, nullptr);
    ws::freeaddrinfo(list);
    // `list` still holds the freed pointer here; the failed call has to overwrite it with null.
    EXPECT_EQ(ws::getaddrinfo("nowhere.example.test", nullptr, &hints, &list), WSAHOST_NOT_FOUND);
    EXPECT_EQ(list, nullptr);

    // Restoring the default brings back the usual answers.
    ws::SetResolver({});
    h = ws::gethostbyname("localhost");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(ws::inet_ntoa(*reinterpret_cast<in_addr*>(h->h_addr_list[0])), "127.0.0.1");
}

TEST(WinsockStartup, VersionsAndCounting) {
    WSADATA d;
    // A refused startup does not count: after one success, the first WSACleanup balances it and
    // the second fails. This holds only if nothing else in the process has a startup open.
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &d), WSAVERNOTSUPPORTED);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &d), 0);
    EXPECT_EQ(d.wVersion, MAKEWORD(2, 0));
    EXPECT_EQ(d.wHighVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
