// Connect's failure paths over real sockets: a refused port, a name no one resolves, a server
// that never greets (the Timeout rule), a proxy or TLS server slow to answer, a second Connect
// during an attempt; and implicit FTPS reaching the TLS handshake and the server certificate
// event against vsftpd.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "net/proxy_socket_ssl.h"
#include "net/socket_messages.h"
#include "tests/component/CertificateRegistration.h"
#include "tests/component/EventSink.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"
#include "tests/harness/proxy_peers.h"
#include "tests/net/socket_test_support.h"

namespace {

using socket_test::PumpUntil;

constexpr char16_t kRefused[] = u"The requested connection has been refused by the remote host.";

struct Session : zev::test::ObjectSession {
    Session() { SetLogin("user", "secret"); }
    HRESULT Connect(const char16_t* host, LONG port, LONG protocol = FTP) {
        return itf->Connect(zev::test::Arg(host), zev::test::Arg(port), zev::test::Arg(protocol));
    }
    // The Connected and Disconnected events, in their order.
    std::vector<RecordedCall> SessionEvents() const {
        std::vector<RecordedCall> out;
        for (const RecordedCall& c : sink.calls)
            if (c.dispid == 1 || c.dispid == 2) out.push_back(c);
        return out;
    }
    bool Ended() const { return Count(zev::test::Ev::Disconnected) > 0; }
    void ExpectFailedAttempt(LONG code, const std::u16string& text) const {
        const auto events = SessionEvents();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].dispid, 1);
        ASSERT_EQ(events[0].numbers.size(), 1u);
        EXPECT_EQ(events[0].numbers[0], code);
        ASSERT_EQ(events[0].texts.size(), 1u);
        EXPECT_EQ(events[0].texts[0], text);
        EXPECT_EQ(events[1].dispid, 2);
        EXPECT_EQ(obj->State, Disconnected);
        EXPECT_EQ(obj->LastError, code);
        EXPECT_EQ(obj->ActiveControlSocket, nullptr);
    }
};

// A loopback port of our own: listening, it takes connections into its backlog and never
// says a word; not listening, nothing answers on it and no one else takes it meanwhile.
struct LoopbackPort {
    explicit LoopbackPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~LoopbackPort() { ::close(fd); }
    int fd = -1;
    USHORT port = 0;
};

struct SilentListener : LoopbackPort {
    SilentListener() : LoopbackPort(true) {}
};
struct ClosedPort : LoopbackPort {
    ClosedPort() : LoopbackPort(false) {}
};

// The whole process's: a loop on any of its threads counts.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(Connect, RefusedAndUnresolvedEndTheAttempt) {
    ClosedPort closed;
    ws::Resolver before = ws::SetResolver(
        [](const std::string& name, int family, std::vector<ws::ResolvedAddress>& out) {
            if (name == "nowhere.invalid") return int(WSAHOST_NOT_FOUND);
            return ws::DefaultResolve(name, family, out);
        });
    struct Case {
        const char* name;
        const char16_t* host;
        bool blocking;
        LONG code;
        std::u16string text;
    } cases[] = {
        {"refused, blocking", u"127.0.0.1", true, 10061, kRefused},
        {"refused, not blocking", u"127.0.0.1", false, 10061, kRefused},
        {"unresolved, blocking", u"nowhere.invalid", true, 11001, u"Host not found."},
        {"unresolved, not blocking", u"nowhere.invalid", false, 11001, u"Host not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.itf->put_Blocking(c.blocking ? VARIANT_TRUE : VARIANT_FALSE);
        const HRESULT hr = s.Connect(c.host, closed.port);
        if (c.blocking) {
            EXPECT_EQ(hr, HRESULT(0x800A0000u | DWORD(c.code)));
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(s.obj->State, Connecting);
            ASSERT_TRUE(PumpUntil([&] { return s.Ended(); }));
        }
        s.ExpectFailedAttempt(c.code, c.text);
        // The session can start again at once.
        EXPECT_NE(s.Connect(c.host, closed.port), HRESULT(0x800A0000u | 30001u));
        if (!c.blocking) PumpUntil([&] { return s.obj->State == Disconnected; });
    }
    ws::SetResolver(before);
}

TEST(Connect, SilentServerTimesOutWithoutSpinning) {
    SilentListener server;
    for (const bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "blocking" : "not blocking");
        Session s;
        s.itf->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
        s.itf->put_Timeout(2);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        HRESULT hr = s.Connect(u"127.0.0.1", server.port);
        if (!blocking) {
            EXPECT_EQ(hr, S_OK);
            // A second attempt while this one runs is refused and changes nothing.
            EXPECT_EQ(s.Connect(u"127.0.0.1", server.port), HRESULT(0x800A0000u | 30001u));
            EXPECT_EQ(s.obj->LastError, 30001);
            EXPECT_EQ(s.obj->State, Connecting);
            ASSERT_TRUE(PumpUntil([&] { return s.Ended(); }));
        } else {
            EXPECT_EQ(hr, HRESULT(0x800A0000u | 1460u));
            // The wait of three idle seconds is spent asleep, not polling.
            EXPECT_LT(CpuSeconds() - cpuStart, 0.5);
        }
        // The rule acts after Timeout + 1 seconds without input.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
        s.ExpectFailedAttempt(1460, u"This operation returned because the timeout period expired.");
    }
}

// A SOCKS proxy, or an implicit-TLS server, slow to answer: while the attempt waits it costs
// next to nothing, and one that never answers ends with the Timeout.
TEST(Connect, PeerSlowToAnswerIsAwaitedAsleep) {
    using zev::harness::RateRelay;
    using zev::harness::RateRelayOptions;
    zev::harness::Vsftpd plain;
    zev::harness::FtpServerOptions implicitOptions;
    implicitOptions.tls = zev::harness::FtpTls::Implicit;
    zev::harness::Vsftpd implicit(implicitOptions);
    zev::harness::Danted socks;
    struct Case {
        const char* name;
        double hold;  // seconds; negative: never
        bool viaSocks;
    } cases[] = {
        {"SOCKS5 reply held 2 s", 2, true},
        {"SOCKS5 reply never comes", -1, true},
        {"implicit TLS ServerHello held 2 s", 2, false},
        {"implicit TLS ServerHello never comes", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateRelayOptions slow;
        slow.hold = c.hold;
        RateRelay relay(c.viaSocks ? socks.host() : implicit.host(),
                        c.viaSocks ? socks.port() : implicit.port(), slow);
        Session s;
        s.UseServer(plain);
        const bool answers = c.hold >= 0;
        s.itf->put_Timeout(answers ? 10 : 2);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = CpuSeconds();
        LONG code = -1;
        if (c.viaSocks) {
            s.itf->put_ProxyType(ProxySocks5);
            s.itf->put_ProxyHostname(CComBSTR(u"127.0.0.1"));
            s.itf->put_ProxyPort(relay.port());
            code = s.ConnectAndWait(plain.host(), plain.port());
        } else {
            code = s.ConnectAndWait(implicit.host(), relay.port(), FTPSimplicit);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        const double cpu = CpuSeconds() - cpuStart;
        if (answers) {
            EXPECT_EQ(code, 0);
            EXPECT_GE(took, std::chrono::seconds(2));
            EXPECT_EQ(s.obj->State, Connected);
        } else {
            EXPECT_EQ(code, 1460);
            EXPECT_GE(took, std::chrono::seconds(2));
            EXPECT_TRUE(PumpUntil([&] { return s.Ended(); }));
        }
        // A wait of two seconds and more, spent asleep rather than polling.
        EXPECT_LT(cpu, 0.5) << "after " << std::chrono::duration<double>(took).count() << " s";
    }
}

TEST(Connect, ServerClosingBeforeItsGreetingEndsTheAttempt) {
    SilentListener server;
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "not blocking");
        Session s;
        s.itf->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
        // The peer goes as soon as the connection is up, before any byte.
        std::thread closer;
        s.sink.action = [&](DISPID id, DISPPARAMS*) {
            if (id != 3 || s.obj->State != Connecting) return;
            closer = std::thread([fd = server.fd] {
                const int peer = ::accept(fd, nullptr, nullptr);
                if (peer >= 0) ::close(peer);
            });
        };
        const HRESULT hr = s.Connect(u"127.0.0.1", server.port);
        if (blocking) {
            EXPECT_EQ(hr, HRESULT(0x800A0000u | 10054u));
        } else {
            EXPECT_EQ(hr, S_OK);
            ASSERT_TRUE(PumpUntil([&] { return s.Ended(); }));
        }
        s.ExpectFailedAttempt(10054, u"The current socket connection has been reset.");
        if (closer.joinable()) closer.join();
    }
}

TEST(Connect, ChecksRefuseBeforeAnySocketIsMade) {
    struct Case {
        const char* name;
        std::function<void(IzevFtpKyrCom*)> setUp;
        const char16_t* host;
        LONG protocol;
        LONG code;
    } cases[] = {
        {"no login", [](IzevFtpKyrCom* o) { o->put_Login(CComBSTR(u"")); }, u"h", FTP, 30007},
        {"no password", [](IzevFtpKyrCom* o) { o->put_Password(CComBSTR(u"")); }, u"h", FTP, 30007},
        {"certificate asked, none given",
         [](IzevFtpKyrCom* o) { o->put_Authentication(authCertificate); }, u"h", FTP, 30007},
        // The checks read the properties before the arguments: SFTP as argument is too late.
        {"keyboard-interactive over FTP",
         [](IzevFtpKyrCom* o) { o->put_Authentication(authKeyboardInteractive); }, u"h", SFTP,
         30055},
        {"IPv6 through a proxy",
         [](IzevFtpKyrCom* o) {
             o->put_UseIPv6(VARIANT_TRUE);
             o->put_ProxyType(ProxySocks5);
         },
         u"h", FTP, 30051},
        {"FTP proxy with FTPS",
         [](IzevFtpKyrCom* o) {
             o->put_Protocol(FTPSnodata);
             o->put_ProxyType(ProxyFTPUser);
         },
         u"h", FTPSnodata, 30038},
        {"no host name", [](IzevFtpKyrCom*) {}, u"", FTP, 30028},
        {"unbindable BindIP", [](IzevFtpKyrCom* o) { o->put_BindIP(CComBSTR(u"192.0.2.1")); },
         u"127.0.0.1", FTP, 10051},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.setUp(s.itf);
        EXPECT_EQ(s.Connect(c.host, 21, c.protocol), HRESULT(0x800A0000u | DWORD(c.code)));
        EXPECT_EQ(s.obj->LastError, c.code);
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->ActiveControlSocket, nullptr);
        EXPECT_TRUE(s.SessionEvents().empty());
    }
}

TEST(Connect, UseIPv6ConnectsToTheFirstAddressOfTheName) {
    // An IPv6 listener that never greets, reached through a name that means ::1.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ASSERT_EQ(::listen(fd, 2), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ws::Resolver before = ws::SetResolver(
        [](const std::string& name, int family, std::vector<ws::ResolvedAddress>& out) {
            if (name != "six.test") return ws::DefaultResolve(name, family, out);
            ws::ResolvedAddress six;
            six.family = AF_INET6;
            six.bytes[15] = 1;
            out.push_back(six);
            return 0;
        });
    Session s;
    s.itf->put_UseIPv6(VARIANT_TRUE);
    ASSERT_EQ(s.Connect(u"six.test", ntohs(a.sin6_port)), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return s.obj->ControlConnected != 0 || s.Ended(); }));
    EXPECT_FALSE(s.Ended());
    sockaddr_in6 peer{};
    socklen_t peerLength = sizeof peer;
    const int accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    EXPECT_GE(accepted, 0);
    EXPECT_EQ(peer.sin6_family, AF_INET6);
    EXPECT_EQ(s.itf->Disconnect(VARIANT{}), S_OK);
    if (accepted >= 0) ::close(accepted);
    ::close(fd);
    ws::SetResolver(before);
}

// Bytes the peer of an accepted connection receives within a generous bound.
std::string ReceiveAtLeast(int fd, size_t wanted) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

TEST(Connect, KeepAliveSendsItsNoopOnEveryCountedSecondAfterTheLimit) {
    struct Case {
        INT keepAlive;
        int ticks;
        LONG noops;
    } cases[] = {{1, 4, 2}, {2, 7, 2}, {3, 3, 0}, {0, 10, 0}};
    SilentListener server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keepAlive) + " " + std::to_string(c.ticks));
        Session s;
        ASSERT_EQ(s.Connect(u"127.0.0.1", server.port), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return s.obj->ControlConnected != 0 || s.Ended(); }));
        ASSERT_FALSE(s.Ended());
        const int peer = ::accept(server.fd, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        // The logon is not what is tested: the session is idle from here, and the ticks are
        // the test's own.
        s.obj->State = Connected;
        s.obj->ActiveControlSocket->KillTimer(TIMER_SECOND);
        s.itf->put_KeepAlive(c.keepAlive);
        for (int i = 0; i < c.ticks; ++i) s.obj->FdTimerSSL(TIMER_SECOND, s.obj->ControlSocket);
        // Idle, so each NOOP's reply is owed to nobody and is dropped when it comes.
        EXPECT_EQ(s.obj->DiscardReplies, c.noops);
        EXPECT_EQ(s.obj->PendingNoops, 0);
        std::string expected;
        for (LONG i = 0; i < c.noops; ++i) expected += "NOOP\r\n";
        if (c.noops) {
            EXPECT_EQ(ReceiveAtLeast(peer, expected.size()), expected);
            EXPECT_EQ(std::string(CBstrAnsi(s.obj->LastCommand.m_str).GetAnsi()), "NOOP");
        }
        EXPECT_EQ(s.itf->Disconnect(VARIANT{}), S_OK);
        EXPECT_EQ(s.SessionEvents().back().dispid, 2);
        // The connection is closed: the peer reads the end after any keep-alive.
        EXPECT_EQ(ReceiveAtLeast(peer, 1), "");
        ::close(peer);
    }
}

TEST(Disconnect, WaitLogoffSendsQuitAndTheServersCloseEndsTheSession) {
    struct Case {
        const char* name;
        VARIANT waitLogoff;
        bool blocking;
        bool graceful;
    };
    VARIANT yes{}, one{}, zeroText{}, missing{};
    yes.vt = VT_BOOL;
    yes.boolVal = VARIANT_TRUE;
    one.vt = VT_I4;
    one.lVal = 1;
    zeroText.vt = VT_BSTR;
    zeroText.bstrVal = SysAllocString(u"0");
    missing.vt = VT_ERROR;
    const Case cases[] = {
        {"true, blocking", yes, true, true},
        {"1, not blocking", one, false, true},
        {"\"0\"", zeroText, true, false},
        {"missing", missing, false, false},
    };
    SilentListener server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_EQ(s.Connect(u"127.0.0.1", server.port), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return s.obj->ControlConnected != 0 || s.Ended(); }));
        // The peer answers QUIT and closes; it reads until the end either way.
        std::string got;
        std::thread peer([&, fd = server.fd] {
            const int conn = ::accept(fd, nullptr, nullptr);
            if (conn < 0) return;
            char buffer[256];
            for (ssize_t n; (n = ::recv(conn, buffer, sizeof buffer, 0)) > 0;) {
                got.append(buffer, size_t(n));
                if (got.find("QUIT\r\n") != std::string::npos) {
                    ::send(conn, "221 Goodbye.\r\n", 14, MSG_NOSIGNAL);
                    break;
                }
            }
            ::close(conn);
        });
        s.obj->State = Connected;  // as after the logon, which ends the Connect
        s.obj->OperationPending = 0;
        s.itf->put_Blocking(c.blocking ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(s.itf->Disconnect(c.waitLogoff), S_OK);
        if (c.graceful && !c.blocking) {
            EXPECT_EQ(s.obj->State, Disconnecting);
            EXPECT_TRUE(PumpUntil([&] { return s.obj->State == Disconnected; }));
        }
        EXPECT_EQ(s.obj->State, Disconnected);
        peer.join();
        EXPECT_EQ(got, c.graceful ? "QUIT\r\n" : "");
        const auto events = s.SessionEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].dispid, 2);
        EXPECT_EQ(s.obj->LastError, 0);
        // A second Disconnect does nothing.
        EXPECT_EQ(s.itf->Disconnect(yes), S_OK);
        EXPECT_EQ(s.SessionEvents().size(), 1u);
    }
    VariantClear(&zeroText);
}

TEST(Connect, ImplicitFtpsStartsWithTheHandshake) {
    CertificateClassRegistration registration;
    zev::harness::FtpServerOptions options;
    options.tls = zev::harness::FtpTls::Implicit;
    zev::harness::Vsftpd server(options);
    Session s;
    s.itf->put_Timeout(3);
    std::string subject;
    VARIANT_BOOL accepted = VARIANT_FALSE;
    s.sink.action = [&](DISPID id, DISPPARAMS* params) {
        if (id != 5) return;
        // HostCertificate(Certificate, ErrorCode, ErrorText, Accept): arguments reversed.
        VARIANT& certificate = params->rgvarg[params->cArgs - 1];
        ASSERT_EQ(certificate.vt, VT_DISPATCH);
        ASSERT_NE(certificate.pdispVal, nullptr);
        ICertificate* cert = nullptr;
        ASSERT_EQ(
            certificate.pdispVal->QueryInterface(IID_ICertificate, reinterpret_cast<void**>(&cert)),
            S_OK);
        BSTR name = nullptr;
        EXPECT_EQ(cert->get_CommonName(&name), S_OK);
        for (UINT i = 0; name && i < SysStringLen(name); ++i) subject += char(name[i]);
        SysFreeString(name);
        cert->Release();
        VARIANT& accept = params->rgvarg[0];
        ASSERT_EQ(accept.vt, VT_BOOL | VT_BYREF);
        accepted = *accept.pboolVal;
        *accept.pboolVal = VARIANT_TRUE;  // this host trusts the server anyway
    };
    ASSERT_EQ(s.Connect(u"127.0.0.1", server.port(), FTPSimplicit), S_OK);
    ASSERT_TRUE(PumpUntil([&] {
        auto* socket = s.obj->ControlSocket;
        return (socket && socket->TlsState == CSSLSocket::kEstablished) || s.Ended();
    }));
    EXPECT_FALSE(s.Ended());
    EXPECT_FALSE(subject.empty());
    // The test CA is not among the trusted ones here: the checks did not pass.
    EXPECT_EQ(accepted, VARIANT_FALSE);
    EXPECT_EQ(s.itf->Disconnect(VARIANT{}), S_OK);
    EXPECT_EQ(s.obj->State, Disconnected);
}

}  // namespace
