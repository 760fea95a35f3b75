// Through the scripted proxy, what real proxies will not do: replies split into single bytes,
// SOCKS5 choosing methods that were not offered, a close before the reply, HTTP headers that
// never end and the server's first bytes glued to the 200; the exact requests on the wire;
// ProxyWindows from the Internet settings; fields too long for their wire form.
#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/ProxySession.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string PortHex(uint16_t port) {
    return Hex(std::string{char(port >> 8), char(port & 0xFF)});
}

struct Target {
    Target() {
        server.AddFile("data.bin", content);
        tlsServer.AddFile("data.bin", content);
    }
    Vsftpd server;
    Vsftpd tlsServer{FtpServerOptions{.tls = FtpTls::Explicit}};
    const std::string content = zev::transfer_test::Noise(70000, 3);
};

Target& Shared() {
    static Target target;
    return target;
}

// Every handshake with its replies a byte at a time, then a whole session with passive data.
TEST(ProxyObjectRaw, RepliesSplitByteByByteStillOpenTheTunnel) {
    struct Case {
        const char* name;
        const char* mode;
        ProxyTypes type;
        std::string login{}, password{};
    };
    const Case cases[] = {
        {"SOCKS4", "socks4-split", ProxySocks4, "u"},
        {"SOCKS4A", "socks4-split", ProxySocks4a},
        {"SOCKS5", "socks5-split", ProxySocks5},
        {"SOCKS5 user name", "socks5-split", ProxySocks5, "proxyuser", "Proxy-Pass-2"},
        {"HTTP CONNECT", "http-split", ProxyWEBStandard, "proxyuser", "Proxy-Pass-2"},
        {"HTTP CONNECT, the greeting with the 200", "http-glued", ProxyWEBStandard},
    };
    Target& t = Shared();
    for (const Case& c : cases) {
        for (FtpServer* server :
             {static_cast<FtpServer*>(&t.server), static_cast<FtpServer*>(&t.tlsServer)}) {
            const bool tls = server == &t.tlsServer;
            SCOPED_TRACE(std::string(c.name) + (tls ? ", FTPS" : ", FTP"));
            RawProxy proxy(c.mode, c.login, c.password);
            ObjectSession s;
            UseProxy(s, c.type, proxy, c.login, c.password);
            ASSERT_EQ(s.ConnectAndWait(*server, tls ? FTPSwithdata : FTP), 0)
                << Narrow(s.obj->LastErrorText) << proxy.Logs();
            ListGetPut(s, *server, "data.bin", t.content);
        }
    }
}

// The requests as the proxy received them, control and data connections alike.
TEST(ProxyObjectRaw, RequestsOnTheWire) {
    Target& t = Shared();
    const std::string port = PortHex(t.server.port());
    const std::string host = Hex("127.0.0.1");
    {
        SCOPED_TRACE("SOCKS4: the address resolved here, the login");
        RawProxy proxy("socks4-split");
        ObjectSession s;
        UseProxy(s, ProxySocks4, proxy, "u");
        ASSERT_EQ(s.ConnectAndWait(t.server), 0);
        ASSERT_FALSE(proxy.Received("socks4").empty());
        EXPECT_EQ(proxy.Received("socks4")[0], "0401" + port +
                                                   "7f000001"
                                                   "7500");
    }
    {
        SCOPED_TRACE("SOCKS4A: the name for the proxy to resolve");
        RawProxy proxy("socks4-split");
        ObjectSession s;
        UseProxy(s, ProxySocks4a, proxy);
        ASSERT_EQ(s.ConnectAndWait(t.server), 0);
        ASSERT_FALSE(proxy.Received("socks4a").empty());
        EXPECT_EQ(proxy.Received("socks4a")[0], "0401" + port +
                                                    "00000001"
                                                    "00" +
                                                    host + "00");
    }
    {
        SCOPED_TRACE("SOCKS5: two methods offered, the credentials, the name");
        RawProxy proxy("socks5-split", "proxyuser", "pw");
        ObjectSession s;
        UseProxy(s, ProxySocks5, proxy, "proxyuser", "pw");
        ASSERT_EQ(s.ConnectAndWait(t.server), 0);
        EXPECT_EQ(proxy.Received("greeting").at(0), "05020002");
        EXPECT_EQ(proxy.Received("credentials").at(0),
                  "0109" + Hex("proxyuser") + "02" + Hex("pw"));
        EXPECT_EQ(proxy.Received("connect").at(0), "0501000309" + host + port);
        // The data connection goes to the server's name too, resolved by the proxy.
        ListGetPut(s, t.server, "data.bin", t.content);
        EXPECT_GE(proxy.Received("connect").size(), 4u);
    }
    {
        SCOPED_TRACE("HTTP CONNECT with Basic authorization");
        RawProxy proxy("http-split");
        ObjectSession s;
        UseProxy(s, ProxyWEBStandard, proxy, "Aladdin", "open sesame");
        ASSERT_EQ(s.ConnectAndWait(t.server), 0);
        const std::string target = "127.0.0.1:" + std::to_string(t.server.port());
        EXPECT_EQ(proxy.Received("http").at(0),
                  Hex("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                      "\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"));
    }
}

// Each ends the connect with its error at once, never after the Timeout.
TEST(ProxyObjectRaw, ProxiesThatFailTheHandshake) {
    struct Case {
        const char* mode;
        ProxyTypes type;
        LONG expected;
    };
    const Case cases[] = {
        {"socks5-select:01", ProxySocks5, 30040},
        {"socks5-select:03", ProxySocks5, 30040},
        {"socks5-select:80", ProxySocks5, 30040},
        {"socks5-select:ff", ProxySocks5, 30040},
        {"close", ProxySocks4, 30040},
        {"close", ProxySocks4a, 30040},
        {"close", ProxySocks5, 30040},
        {"close", ProxyWEBStandard, 30040},
        {"http-endless", ProxyWEBStandard, 30041},
        {"http-status:407", ProxyWEBStandard, 30041},
        {"http-status:403", ProxyWEBStandard, 30041},
    };
    Target& t = Shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " type " + std::to_string(c.type));
        RawProxy proxy(c.mode);
        ObjectSession s;
        UseProxy(s, c.type, proxy);
        ASSERT_EQ(s.itf->put_Timeout(120), S_OK);
        EXPECT_EQ(s.ConnectAndWait(t.server), c.expected) << proxy.Logs();
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
    }
}

TEST(ProxyObjectRaw, FieldsTooLongFailConnectBeforeAnythingIsSent) {
    Target& t = Shared();
    RawProxy proxy("close");
    struct Case {
        const char* name;
        ProxyTypes type;
        std::string login, password;
        LONG expected;
    };
    const Case cases[] = {
        {"SOCKS5 login", ProxySocks5, std::string(256, 'l'), "", 380},
        {"SOCKS5 password", ProxySocks5, "u", std::string(256, 'p'), 380},
        {"SOCKS4 login", ProxySocks4, std::string(1020, 'l'), "", 380},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectSession s;
        UseProxy(s, c.type, proxy, c.login, c.password);
        s.UseServer(t.server);
        const HRESULT hr = s.Connect(t.server.host(), t.server.port());
        EXPECT_EQ(hr, static_cast<HRESULT>(0x800A0000u | c.expected));
        EXPECT_EQ(s.obj->LastError, c.expected);
        EXPECT_EQ(s.obj->State, Disconnected);
    }
    {
        SCOPED_TRACE("no proxy host");
        ObjectSession s;
        UseProxy(s, ProxySocks5, proxy);
        s.itf->put_ProxyHostname(CComBSTR(u""));
        s.UseServer(t.server);
        EXPECT_EQ(s.Connect(t.server.host(), t.server.port()),
                  static_cast<HRESULT>(0x800A0000u | 30010));
    }
    {
        SCOPED_TRACE("a type outside the enumeration");
        ObjectSession s;
        UseProxy(s, static_cast<ProxyTypes>(9), proxy);
        s.UseServer(t.server);
        EXPECT_EQ(s.Connect(t.server.host(), t.server.port()),
                  static_cast<HRESULT>(0x800A0000u | 30038));
    }
    for (ProxyTypes type : {ProxySocks5, ProxyWindows}) {
        SCOPED_TRACE("IPv6 with a proxy");
        ObjectSession s;
        UseProxy(s, type, proxy);
        s.itf->put_UseIPv6(VARIANT_TRUE);
        s.UseServer(t.server);
        EXPECT_EQ(s.Connect(t.server.host(), t.server.port()),
                  static_cast<HRESULT>(0x800A0000u | 30051));
    }
    EXPECT_TRUE(proxy.Received("first").empty());
}

// The proxy password and the Basic credentials never reach the debug log.
TEST(ProxyObjectRaw, ProxySecretsStayOutOfTheDebugLog) {
    Target& t = Shared();
    TempDir dir;
    const std::string log = (dir.path() / "debug.log").string();
    for (const char* mode : {"socks5-split", "http-split"}) {
        SCOPED_TRACE(mode);
        RawProxy proxy(mode, "proxyuser", "Sekrit-Proxy-9");
        ObjectSession s;
        UseProxy(s, std::string(mode) == "http-split" ? ProxyWEBStandard : ProxySocks5, proxy,
                 "proxyuser", "Sekrit-Proxy-9");
        ASSERT_EQ(s.itf->put_DebugFile(CComBSTR(Wide(log))), S_OK);
        ASSERT_EQ(s.ConnectAndWait(t.server), 0);
        ListGetPut(s, t.server, "data.bin", t.content);
    }
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("Connecting to"), std::string::npos);
    EXPECT_EQ(text.find("Sekrit-Proxy-9"), std::string::npos);
    EXPECT_EQ(text.find("cHJveHl1c2VyOlNla3JpdC1Qcm94eS05"), std::string::npos);  // Basic
}

class ProxyWindowsSettings : public InternetSettingsTest {};

TEST_F(ProxyWindowsSettings, SocksAndFtpEntriesLeadThroughTheProxy) {
    Target& t = Shared();
    {
        SCOPED_TRACE("socks=");
        RawProxy proxy("socks5-split");
        Write(1, "http=192.0.2.1:8080;socks=" + proxy.host() + ":" + std::to_string(proxy.port()));
        ObjectSession s;
        UseWindowsSettings(s);
        ASSERT_EQ(s.ConnectAndWait(t.server), 0) << Narrow(s.obj->LastErrorText);
        ListGetPut(s, t.server, "data.bin", t.content);
        EXPECT_GE(proxy.Received("connect").size(), 4u);
        // What the settings resolve to tunnels: active mode is refused.
        s.itf->put_Passive(VARIANT_FALSE);
        EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(u"/")); }), 30039);
    }
    {
        SCOPED_TRACE("ftp=");
        RawProxy proxy("http-split");
        Write(1, "ftp=" + proxy.host() + ":" + std::to_string(proxy.port()) + ";http=192.0.2.1:1");
        ObjectSession s;
        UseWindowsSettings(s);
        ASSERT_EQ(s.ConnectAndWait(t.server), 0) << Narrow(s.obj->LastErrorText);
        ListGetPut(s, t.server, "data.bin", t.content);
        EXPECT_GE(proxy.Received("http").size(), 4u);
    }
}

TEST_F(ProxyWindowsSettings, DisabledUnusableOrAbsentSettingsConnectDirectly) {
    Target& t = Shared();
    RawProxy proxy("close");
    const std::string entry = proxy.host() + ":" + std::to_string(proxy.port());
    struct Case {
        const char* name;
        bool write;
        DWORD enable;
        std::string server;
    };
    const Case cases[] = {
        {"no settings", false, 0, ""},
        {"ProxyEnable 0", true, 0, "socks=" + entry},
        {"only an http= entry", true, 1, "http=" + entry},
        {"no port", true, 1, "socks=" + proxy.host()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.write) Write(c.enable, c.server);
        ObjectSession s;
        UseWindowsSettings(s);
        ASSERT_EQ(s.ConnectAndWait(t.server), 0) << Narrow(s.obj->LastErrorText);
        // Direct: active mode works as without a proxy.
        s.itf->put_Passive(VARIANT_FALSE);
        EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg(u"/")); }), 0);
    }
    EXPECT_TRUE(proxy.Received("first").empty());
}

}  // namespace
