// FTP and FTPS sessions through real proxies on 127.0.0.2 (dante, microsocks, ssh -D, tinyproxy,
// squid, a socat relay) to vsftpd on 127.0.0.1: logon, a listing, a download and an upload, passive
// data through the same proxy; implicit FTPS; wrong and missing credentials; active mode
// refused; the end of a protected upload through a proxy that ends both directions at once.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "tests/ftp/ProxySession.h"
#include "tests/harness/ports.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

// A few passive ports for the server, which a relay forwards one by one.
PortRange PassiveRange() {
    const uint16_t first = PickFreePort();
    return {first, static_cast<uint16_t>(first + 3)};
}

struct Servers {
    Servers() {
        FtpServerOptions options;
        options.passive_ports = plainPorts;
        plain = std::make_unique<Vsftpd>(options);
        options.tls = FtpTls::Explicit;
        options.passive_ports = tlsPorts;
        tls = std::make_unique<Vsftpd>(options);
        plain->AddFile("data.bin", content);
        tls->AddFile("data.bin", content);
    }
    PortRange plainPorts = PassiveRange();
    PortRange tlsPorts = PassiveRange();
    std::unique_ptr<FtpServer> plain, tls;
    const std::string content = zev::transfer_test::Noise(200000, 7);
};

Servers& Shared() {
    static Servers servers;
    return servers;
}

std::vector<ProxyCase> Proxies() {
    std::vector<ProxyCase> proxies = TunnellingProxies();
    proxies.push_back({"squid CONNECT Basic",
                       [] {
                           Servers& s = Shared();
                           return std::make_unique<Squid>(
                               std::vector<PortRange>{{s.plain->port(), s.plain->port()},
                                                      {s.tls->port(), s.tls->port()},
                                                      s.plainPorts,
                                                      s.tlsPorts});
                       },
                       ProxyWEBStandard, kTestUser, kTestPassword});
    return proxies;
}

TEST(ProxyObjectPeers, SessionsAndPassiveDataThroughEveryProxy) {
    Servers& servers = Shared();
    for (const ProxyCase& c : Proxies()) {
        SCOPED_TRACE(c.name);
        auto proxy = c.start();
        for (FtpServer* server : {servers.plain.get(), servers.tls.get()}) {
            const bool tls = server == servers.tls.get();
            SCOPED_TRACE(tls ? "explicit FTPS, protected data" : "plain FTP");
            ObjectSession s;
            UseProxy(s, c.type, *proxy, c.login, c.password);
            ASSERT_EQ(s.ConnectAndWait(*server, tls ? FTPSwithdata : FTP), 0)
                << Narrow(s.obj->LastErrorText) << proxy->Logs();
            ListGetPut(s, *server, "data.bin", servers.content);
            if (HasFatalFailure()) std::cerr << proxy->Logs() << server->Logs();
        }
    }
}

// The relay forwards the control port and the server's passive ports: data connections go to
// the relay's address at the port the server offers.
TEST(ProxyObjectPeers, RelayCarriesControlAndPassivePorts) {
    Servers& servers = Shared();
    for (FtpServer* server : {servers.plain.get(), servers.tls.get()}) {
        const bool tls = server == servers.tls.get();
        SCOPED_TRACE(tls ? "explicit FTPS" : "plain FTP");
        SocatRelay relay(server->port(), tls ? servers.tlsPorts : servers.plainPorts);
        for (bool strict : {true, false}) {
            SCOPED_TRACE(strict ? "StrictHost" : "no StrictHost");
            ObjectSession s;
            // The host names the relay, whose address the server's certificate does not carry.
            s.sink.action = [](DISPID id, DISPPARAMS* params) {
                if (id == Ev::HostCertificate) *params->rgvarg[0].pboolVal = VARIANT_TRUE;
            };
            UseProxy(s, ProxyRelay, relay);
            s.itf->put_StrictHost(strict ? VARIANT_TRUE : VARIANT_FALSE);
            s.UseServer(*server);
            // Through a relay the host names the relay; the logon goes to whatever it forwards to.
            ASSERT_EQ(s.ConnectAndWait(relay.host(), relay.port(), tls ? FTPSwithdata : FTP), 0)
                << Narrow(s.obj->LastErrorText);
            ListGetPut(s, *server, "data.bin", servers.content);
        }
    }
}

TEST(ProxyObjectPeers, WrongAndMissingCredentialsAreRefused) {
    Servers& servers = Shared();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Peer>()> start;
        ProxyTypes type;
        std::string login, password;
        LONG expected;
    };
    const Case cases[] = {
        {"dante wrong password", [] { return std::make_unique<Danted>(true); }, ProxySocks5,
         kTestUser, "wrong", 30041},
        {"dante no credentials", [] { return std::make_unique<Danted>(true); }, ProxySocks5, "", "",
         30041},
        {"dante SOCKS4 to the user-name port", [] { return std::make_unique<Danted>(true); },
         ProxySocks4, "", "", 30041},
        {"microsocks wrong password",
         [] { return std::make_unique<Microsocks>("proxyuser", "Proxy-Pass-2"); }, ProxySocks5,
         "proxyuser", "wrong", 30041},
        {"tinyproxy wrong password (401)", [] { return std::make_unique<Tinyproxy>(true); },
         ProxyWEBStandard, kTestUser, "wrong", 30041},
        {"tinyproxy no credentials (407)", [] { return std::make_unique<Tinyproxy>(true); },
         ProxyWEBStandard, "", "", 30041},
        {"squid wrong password (407)",
         [] {
             return std::make_unique<Squid>(
                 std::vector<PortRange>{{Shared().plain->port(), Shared().plain->port()}});
         },
         ProxyWEBStandard, kTestUser, "wrong", 30041},
        {"squid port not allowed (403)",
         [] {
             return std::make_unique<Squid>(std::vector<PortRange>{{1, 1}});
         },
         ProxyWEBStandard, kTestUser, kTestPassword, 30041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = c.start();
        ObjectSession s;
        UseProxy(s, c.type, *proxy, c.login, c.password);
        EXPECT_EQ(s.ConnectAndWait(*servers.plain), c.expected) << proxy->Logs();
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

// The server could not reach an active-mode port through the tunnel: the transfer is refused
// before any command goes out, and the session goes on.
TEST(ProxyObjectPeers, ActiveModeThroughATunnelIsRefused) {
    Servers& servers = Shared();
    Danted proxy;
    ObjectSession s;
    UseProxy(s, ProxySocks5, proxy);
    ASSERT_EQ(s.ConnectAndWait(*servers.plain), 0);
    ASSERT_EQ(s.itf->put_Passive(VARIANT_FALSE), S_OK);
    const size_t commands = s.RepliedCommands().size();
    TempDir dir;
    const std::string local = (dir.path() / "down").string();
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(u"data.bin")); }),
              30039);
    EXPECT_EQ(Narrow(s.obj->LastErrorText),
              "Selected proxy type requires passive mode connection.");
    EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(u"/")); }), 30039);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(u"x")); }), 30039);
    EXPECT_EQ(s.RepliedCommands().size(), commands);
    EXPECT_EQ(s.obj->State, Connected);
    ListGetPut(s, *servers.plain, "data.bin", servers.content);
}

// A throttled data socket runs the handshake on its budget too, and the tail of an HTTP reply
// is handed out before what the budget lets through.
TEST(ProxyObjectPeers, ThrottledDataThroughTheTunnel) {
    Servers& servers = Shared();
    Danted socks;
    RawProxy http("http-glued");
    for (auto [type, proxy] : {std::pair<ProxyTypes, Peer*>{ProxySocks5, &socks},
                               std::pair<ProxyTypes, Peer*>{ProxyWEBStandard, &http}}) {
        SCOPED_TRACE(type);
        ObjectSession s;
        UseProxy(s, type, *proxy);
        ASSERT_EQ(s.itf->put_MaxTransferRate(400000), S_OK);
        ASSERT_EQ(s.ConnectAndWait(*servers.plain), 0) << Narrow(s.obj->LastErrorText);
        ListGetPut(s, *servers.plain, "data.bin", servers.content);
    }
}

// An explicit FTPS logon with protected data, then one passive upload of up.bin, whose data
// step the caller shapes further.
FtpScript ProtectedUpload() {
    FtpScript script;
    script.Send("220 Scripted.").Expect("AUTH TLS").Reply("234 Go ahead.").StartTls();
    script.Expect("PBSZ 0").Reply("200 PBSZ=0.").Expect("PROT P").Reply("200 Protected.");
    script.Expect("USER peertest").Reply("331 Password.");
    script.Expect("PASS Peer-Pass-1").Reply("230 In.");
    script.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
    script.Expect("PBSZ 0").Reply("200 PBSZ=0.").Expect("PROT P").Reply("200 Protected.");
    script.Expect("TYPE I").Reply("200 I.").Expect("PASV").Passive();
    script.Expect("STOR up.bin").Reply("150 Send.").ReceiveData("up", "226 Got it.");
    return script;
}

// Logs on to the scripted server through the proxy and uploads `content` as up.bin.
void UploadThrough(ProxyTypes type, const Peer& proxy, const FtpScript& script,
                   const std::string& content) {
    ScriptedFtpServer server(script);
    ObjectSession s;
    UseProxy(s, type, proxy);
    s.SetLogin("peertest", "Peer-Pass-1");
    ASSERT_EQ(s.itf->put_LocalCertBag(CComBSTR(Wide(TestCa::Get().ca_cert().string()))), S_OK);
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port(), FTPSwithdata), 0)
        << testing::PrintToString(server.Received());
    s.itf->put_SmartPut(VARIANT_FALSE);
    TempDir dir;
    const std::string local = dir.Write("up", content).string();
    EXPECT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(u"up.bin")); }), 0)
        << Narrow(s.obj->LastErrorText) << testing::PrintToString(server.Received());
    EXPECT_EQ(zev::transfer_test::Sha256(server.Upload("up")), zev::transfer_test::Sha256(content));
    if (testing::Test::HasFailure()) std::cerr << proxy.Logs();
}

// tinyproxy ends both directions once the client ends sending; a late record of the server
// (as TLS 1.3 session tickets come after a late end of its handshake) then meets its closed
// side, whose reset drops what it had not handed over yet. The upload's TCP end waits for the
// server's answer to close_notify instead.
TEST(ProxyObjectPeers, UploadSurvivesAProxyThatEndsBothDirections) {
    FtpScript script = ProtectedUpload();
    script.LateRecord(std::chrono::milliseconds(1500));
    Tinyproxy proxy;
    UploadThrough(ProxyWEBStandard, proxy, script, zev::transfer_test::Noise(200000, 3));
}

// A server that leaves close_notify unanswered and waits for the TCP end gets it once the hold
// has run out, and the upload completes.
TEST(ProxyObjectPeers, HeldUploadEndGoesOutForAServerThatWaitsForIt) {
    FtpScript script = ProtectedUpload();
    script.IgnoreCloseNotify();
    Danted proxy;
    UploadThrough(ProxySocks5, proxy, script, zev::transfer_test::Noise(100000, 9));
}

// Implicit FTPS speaks TLS from the connect on: the handshake starts once the tunnel leads
// to the server, never with the proxy.
TEST(ProxyObjectPeers, ImplicitFtpsStartsTlsAtTheEndOfTheTunnel) {
    FtpServerOptions options;
    options.tls = FtpTls::Implicit;
    Proftpd server(options);
    const std::string content = zev::transfer_test::Noise(50000, 5);
    server.AddFile("data.bin", content);
    Danted socks;
    Tinyproxy http;
    for (auto [type, proxy] : {std::pair<ProxyTypes, Peer*>{ProxySocks5, &socks},
                               std::pair<ProxyTypes, Peer*>{ProxyWEBStandard, &http}}) {
        SCOPED_TRACE(type);
        ObjectSession s;
        UseProxy(s, type, *proxy);
        s.itf->put_SecureMethod(TLSv12);
        ASSERT_EQ(s.ConnectAndWait(server, FTPSimplicit), 0) << Narrow(s.obj->LastErrorText);
        ListGetPut(s, server, "data.bin", content);
    }
}

}  // namespace
