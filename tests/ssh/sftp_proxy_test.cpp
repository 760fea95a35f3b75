// SFTP sessions through proxies on 127.0.0.2 to sshd on 127.0.0.1: real SOCKS4, SOCKS4A,
// SOCKS5 and HTTP CONNECT proxies and a relay carry a logon, a listing, a download and an
// upload; wrong credentials; the scripted proxy's split replies and the server's
// identification glued to the HTTP 200; ProxyWindows; the proxy types and fields that fail
// Connect at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/ftp/DirItemsSummary.h"
#include "tests/ftp/ProxySession.h"
#include "tests/ssh/sftp_session.h"

namespace {

using namespace zev::harness;
using namespace sftp_test;
using zev::test::Narrow;
using zev::test::ProxyCase;
using zev::test::TunnellingProxies;
using zev::test::UseProxy;

Sshd& SharedServer() {
    static Sshd server;
    return server;
}

// A folder the test user may change, holding the file the sessions list and download.
struct RemoteFolder {
    RemoteFolder() : dir("zev-sftp-proxy") {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        dir.Write("data.bin", content);
    }
    std::u16string Remote(const std::string& name = "") const {
        return Wide((dir.path() / name).string());
    }
    const std::string content = zev::transfer_test::Noise(300000, 11);
    TempDir dir;
};

// On a logged-on session: lists the folder and finds its file with its size, downloads it and
// uploads it back as data.bin.up, each compared by SHA-256 with what the other side holds.
void ListGetPut(SftpSession& s, const RemoteFolder& folder) {
    ASSERT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(folder.Remote())); }), 0)
        << Narrow(s.obj->LastErrorText);
    const auto items = zev::test::DirItemsSummary(s);
    EXPECT_EQ(items.count(u"data.bin") ? items.at(u"data.bin") : "",
              "f|" + std::to_string(folder.content.size()));

    const std::string expected = zev::transfer_test::Sha256(folder.content);
    TempDir local;
    const std::string down = (local.path() / "down").string();
    ASSERT_EQ(s.RunToDone(
                  [&] { return s.itf->GetFile(Arg(Wide(down)), Arg(folder.Remote("data.bin"))); }),
              0)
        << Narrow(s.obj->LastErrorText);
    EXPECT_EQ(zev::transfer_test::Sha256(ReadFile(down)), expected);

    const std::filesystem::path uploaded = folder.dir.path() / "data.bin.up";
    std::filesystem::remove(uploaded);  // the case before left its upload there
    ASSERT_EQ(s.RunToDone([&] {
        return s.itf->PutFile(Arg(Wide(down)), Arg(folder.Remote("data.bin.up")));
    }),
              0)
        << Narrow(s.obj->LastErrorText);
    EXPECT_EQ(zev::transfer_test::Sha256(ReadFile(uploaded)), expected);
}

// Logs on through whatever proxy the session names, checks the session works, and ends it.
void LogonAndDisconnect(SftpSession& s, const Peer& proxy) {
    Sshd& server = SharedServer();
    ASSERT_EQ(s.Logon(server), 0) << Narrow(s.obj->LastErrorText) << proxy.Logs();
    EXPECT_EQ(s.obj->State, Connected);
    EXPECT_FALSE(s.RemotePath().empty());
    EXPECT_EQ(s.itf->Disconnect(Arg(LONG(1))), S_OK);
    EXPECT_EQ(s.obj->State, Disconnected);
}

TEST(SftpProxy, SessionsThroughEveryProxyThatCarriesSsh) {
    const RemoteFolder folder;
    Sshd& server = SharedServer();
    const uint16_t sshPort = server.port();
    std::vector<ProxyCase> cases = TunnellingProxies();
    cases.insert(
        cases.end(),
        {
            {"squid CONNECT Basic",
             [sshPort] {
                 return std::make_unique<Squid>(std::vector<PortRange>{{sshPort, sshPort}});
             },
             ProxyWEBStandard, kTestUser, kTestPassword},
            {"socat relay",
             [sshPort] {
                 return std::make_unique<SocatRelay>(sshPort, PortRange{1, 0});
             },
             ProxyRelay},
        });
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = c.start();
        SftpSession s;
        UseProxy(s, c.type, *proxy, c.login, c.password);
        ASSERT_EQ(s.Logon(server), 0) << Narrow(s.obj->LastErrorText) << proxy->Logs();
        ListGetPut(s, folder);
        if (HasFatalFailure()) std::cerr << proxy->Logs() << server.Logs();
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(1))), S_OK);
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

TEST(SftpProxy, WrongAndMissingCredentialsAreRefused) {
    const uint16_t sshPort = SharedServer().port();
    struct Case {
        ProxyCase proxy;
        LONG expected;
    };
    const Case cases[] = {
        {{"dante wrong password", [] { return std::make_unique<Danted>(true); }, ProxySocks5,
          kTestUser, "wrong"},
         30041},
        {{"dante no credentials", [] { return std::make_unique<Danted>(true); }, ProxySocks5},
         30041},
        {{"microsocks wrong password",
          [] { return std::make_unique<Microsocks>("proxyuser", "Proxy-Pass-2"); }, ProxySocks5,
          "proxyuser", "wrong"},
         30041},
        {{"microsocks no credentials",
          [] { return std::make_unique<Microsocks>("proxyuser", "Proxy-Pass-2"); }, ProxySocks5},
         30041},
        {{"tinyproxy wrong password (401)", [] { return std::make_unique<Tinyproxy>(true); },
          ProxyWEBStandard, kTestUser, "wrong"},
         30041},
        {{"tinyproxy no credentials (407)", [] { return std::make_unique<Tinyproxy>(true); },
          ProxyWEBStandard},
         30041},
        {{"squid wrong password (407)",
          [sshPort] {
              return std::make_unique<Squid>(std::vector<PortRange>{{sshPort, sshPort}});
          },
          ProxyWEBStandard, kTestUser, "wrong"},
         30041},
        {{"squid no credentials (407)",
          [sshPort] {
              return std::make_unique<Squid>(std::vector<PortRange>{{sshPort, sshPort}});
          },
          ProxyWEBStandard},
         30041},
        {{"squid port not allowed (403)",
          [] {
              return std::make_unique<Squid>(std::vector<PortRange>{{1, 1}});
          },
          ProxyWEBStandard, kTestUser, kTestPassword},
         30041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy.name);
        auto proxy = c.proxy.start();
        SftpSession s;
        UseProxy(s, c.proxy.type, *proxy, c.proxy.login, c.proxy.password);
        EXPECT_EQ(s.Logon(SharedServer()), c.expected) << proxy->Logs();
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

// dante reaches only 127.0.0.0/8: its refusal of another target ends the connect.
TEST(SftpProxy, TargetTheProxyRefusesEndsTheConnect) {
    Danted proxy;
    for (ProxyTypes type : {ProxySocks4, ProxySocks5}) {
        SCOPED_TRACE(type);
        SftpSession s;
        UseProxy(s, type, proxy);
        ASSERT_EQ(s.Connect("192.0.2.1", 22, SFTP), S_OK);
        ASSERT_TRUE(s.WaitFor(Ev::Connected, 1, std::chrono::seconds(60)));
        EXPECT_EQ(s.Last(Ev::Connected).numbers.at(0), 30041) << proxy.Logs();
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

// Replies a byte at a time, and sshd's identification in the same packet as the HTTP 200: it
// must reach the transport, which would otherwise wait for it until the Timeout.
TEST(SftpProxy, ScriptedProxyRepliesInPiecesAndGluedToThe200) {
    struct Case {
        const char* name;
        const char* mode;
        ProxyTypes type;
        std::string login = {}, password = {};
    };
    const Case cases[] = {
        {"SOCKS4", "socks4-split", ProxySocks4, "u"},
        {"SOCKS4A", "socks4-split", ProxySocks4a},
        {"SOCKS5", "socks5-split", ProxySocks5},
        {"SOCKS5 user name", "socks5-split", ProxySocks5, "proxyuser", "Proxy-Pass-2"},
        {"HTTP CONNECT Basic", "http-split", ProxyWEBStandard, "proxyuser", "Proxy-Pass-2"},
        {"HTTP CONNECT, the identification with the 200", "http-glued", ProxyWEBStandard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawProxy proxy(c.mode, c.login, c.password);
        SftpSession s;
        UseProxy(s, c.type, proxy, c.login, c.password);
        LogonAndDisconnect(s, proxy);
    }
}

// A throttled session runs the handshake on its budget, and the identification that came
// with the 200 is handed out before what the budget lets through.
TEST(SftpProxy, ThrottledSessionThroughTheTunnel) {
    for (const char* mode : {"socks5-split", "http-glued"}) {
        SCOPED_TRACE(mode);
        RawProxy proxy(mode);
        SftpSession s;
        UseProxy(s, std::string(mode) == "http-glued" ? ProxyWEBStandard : ProxySocks5, proxy);
        ASSERT_EQ(s.itf->put_MaxTransferRate(40000), S_OK);
        LogonAndDisconnect(s, proxy);
    }
}

// The proxy password and the Basic credentials never reach the debug log.
TEST(SftpProxy, ProxySecretsStayOutOfTheDebugLog) {
    TempDir dir;
    const std::string log = (dir.path() / "debug.log").string();
    for (const char* mode : {"socks5-split", "http-split"}) {
        SCOPED_TRACE(mode);
        RawProxy proxy(mode, "proxyuser", "Sekrit-Proxy-9");
        SftpSession s;
        UseProxy(s, std::string(mode) == "http-split" ? ProxyWEBStandard : ProxySocks5, proxy,
                 "proxyuser", "Sekrit-Proxy-9");
        ASSERT_EQ(s.itf->put_DebugFile(CComBSTR(Wide(log))), S_OK);
        LogonAndDisconnect(s, proxy);
    }
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Connecting to"), std::string::npos);
    EXPECT_EQ(text.find("Sekrit-Proxy-9"), std::string::npos);
    EXPECT_EQ(text.find("cHJveHl1c2VyOlNla3JpdC1Qcm94eS05"), std::string::npos);  // Basic
}

TEST(SftpProxy, ScriptedProxyFailuresEndTheConnect) {
    struct Case {
        const char* mode;
        ProxyTypes type;
        LONG expected;
    };
    const Case cases[] = {
        {"socks5-select:01", ProxySocks5, 30040},  // GSSAPI, never offered
        {"socks5-select:ff", ProxySocks5, 30040},     {"close", ProxySocks5, 30040},
        {"close", ProxyWEBStandard, 30040},           {"http-endless", ProxyWEBStandard, 30041},
        {"http-status:407", ProxyWEBStandard, 30041},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RawProxy proxy(c.mode);
        SftpSession s;
        UseProxy(s, c.type, proxy);
        EXPECT_EQ(s.Logon(SharedServer()), c.expected) << proxy.Logs();
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->ActiveControlSocket, nullptr);
    }
}

// What never reaches a proxy: the types SSH cannot go through, a field too long for its wire
// form, a SOCKS4 target that does not resolve, IPv6.
TEST(SftpProxy, RefusedAtOnceBeforeAnythingIsSent) {
    Sshd& server = SharedServer();
    RawProxy proxy("close");
    struct Case {
        const char* name;
        ProxyTypes type;
        std::string login = {}, password = {};
        const char* host;
        bool ipv6;
        LONG expected;
    };
    const std::string longName(256, 'n');
    const Case cases[] = {
        {"FTP SITE", ProxyFTPSite, "", "", nullptr, false, 30038},
        {"FTP OPEN", ProxyFTPOpen, "", "", nullptr, false, 30038},
        {"FTP USER", ProxyFTPUser, "", "", nullptr, false, 30038},
        {"FTP USER ACCT", ProxyFTPUserAcct, "", "", nullptr, false, 30038},
        {"a type outside the enumeration", static_cast<ProxyTypes>(9), "", "", nullptr, false,
         30038},
        {"SOCKS5 login of 256 bytes", ProxySocks5, longName, "p", nullptr, false, 380},
        {"SOCKS5 password of 256 bytes", ProxySocks5, "u", longName, nullptr, false, 380},
        {"SOCKS4 login beyond its buffer", ProxySocks4, std::string(1020, 'l'), "", nullptr, false,
         380},
        {"SOCKS4 target that does not resolve", ProxySocks4, "", "", "no-such-host.invalid", false,
         10022},
        {"IPv6 through SOCKS5", ProxySocks5, "", "", nullptr, true, 30051},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpSession s;
        UseProxy(s, c.type, proxy, c.login, c.password);
        s.itf->put_UseIPv6(c.ipv6 ? VARIANT_TRUE : VARIANT_FALSE);
        const HRESULT hr = s.Connect(c.host ? c.host : server.host(), server.port(), SFTP);
        EXPECT_EQ(hr, HRESULT(0x800A0000u | static_cast<ULONG>(c.expected)));
        EXPECT_EQ(s.obj->LastError, c.expected);
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->ActiveControlSocket, nullptr);
    }
    EXPECT_TRUE(proxy.Received("first").empty());
}

// The current user's Internet settings: a "socks=" entry leads through the proxy; an "ftp="
// entry is for FTP alone, so SFTP goes direct.
class SftpProxyWindows : public zev::test::InternetSettingsTest {};

TEST_F(SftpProxyWindows, SocksEntryLeadsThroughTheProxy) {
    RawProxy proxy("socks5-split");
    Write(1, "http=192.0.2.1:8080;socks=" + proxy.host() + ":" + std::to_string(proxy.port()));
    SftpSession s;
    UseWindowsSettings(s);
    LogonAndDisconnect(s, proxy);
    EXPECT_EQ(proxy.Received("connect").size(), 1u);
}

TEST_F(SftpProxyWindows, FtpEntryOrNoSettingsConnectDirectly) {
    RawProxy proxy("close");
    const std::string entry = proxy.host() + ":" + std::to_string(proxy.port());
    for (const char* value : {"", "ftp="}) {
        SCOPED_TRACE(*value ? value : "no settings");
        if (*value) Write(1, value + entry + ";http=192.0.2.1:1");
        SftpSession s;
        UseWindowsSettings(s);
        LogonAndDisconnect(s, proxy);
    }
    EXPECT_TRUE(proxy.Received("first").empty());
}

}  // namespace
