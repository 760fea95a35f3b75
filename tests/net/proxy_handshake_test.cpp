// The proxy requests byte for byte, what a connect refuses before anything is sent, and the
// proxy a Windows ProxyServer value names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/proxy_handshake.h"
#include "net/proxy_windows_settings.h"
#include "platform/winsock.h"

namespace {

// Writes two lowercase digits for each byte, high half first, so 0xc0 becomes "c0". The bytes are
// read as unsigned char because a negative char would index outside the digit table.
std::string Hex(const void* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const auto b = static_cast<const unsigned char*>(bytes)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Hex(const std::vector<BYTE>& bytes) {
    return Hex(bytes.data(), bytes.size());
}

// Takes the length from the size and not from a terminator, so a stray zero byte in a request
// would show up in the comparison.
std::string Text(const WipedText& text) {
    return std::string(text.data(), text.size());
}

TEST(ProxyRequests, Socks4AndSocks4aBodies) {
    std::vector<BYTE> body;
    // inet_addr gives the address in network order, so its bytes lie in memory as c0 00 02 07; the
    // 75 after them is the login "u".
    ASSERT_TRUE(CProxyHandshake::Socks4Body(ws::inet_addr("192.0.2.7"), "u", body));
    // After 04 01 00 15: the address, the login and its zero.
    EXPECT_EQ(Hex(body),
              "c000020775"
              "00");
    ASSERT_TRUE(CProxyHandshake::Socks4aBody("", "ftp.example", body));
    EXPECT_EQ(Hex(body),
              "00000001"
              "00" +
                  Hex("ftp.example", 11) + "00");
    // The body has 1024 bytes of room: 4 + login + 1 + host + 1.
    EXPECT_TRUE(CProxyHandshake::Socks4aBody(std::string(1000, 'l'), std::string(18, 'h'), body));
    // One byte too many: 4 + 1000 + 1 + 19 + 1 = 1025.
    EXPECT_FALSE(CProxyHandshake::Socks4aBody(std::string(1000, 'l'), std::string(19, 'h'), body));
    // Without a host the sum is 4 + 1020 + 1 = 1025, again one over.
    EXPECT_FALSE(CProxyHandshake::Socks4Body(0, std::string(1020, 'l'), body));
}

TEST(ProxyRequests, Socks5ConnectAlwaysNamesTheHost) {
    std::vector<BYTE> request;
    ASSERT_TRUE(CProxyHandshake::Socks5Connect("127.0.0.1", 2121, request));
    // Address type 03 is a host name, used even though the target is a dotted address; 09 is its
    // length. The port follows high byte first: 2121 is 0x0849.
    EXPECT_EQ(Hex(request), "0501000309" + Hex("127.0.0.1", 9) + "0849");
    // The length travels in a single byte, so 255 is the longest name that can be expressed.
    EXPECT_TRUE(CProxyHandshake::Socks5Connect(std::string(255, 'h'), 21, request));
    EXPECT_FALSE(CProxyHandshake::Socks5Connect(std::string(256, 'h'), 21, request));

    WipedText credentials;
    WipedText password("pw");
    ASSERT_TRUE(CProxyHandshake::Socks5Credentials("user", password, credentials));
    // Version 01 of the login exchange, then each text behind its own length byte: 04 for "user",
    // 02 for "pw".
    EXPECT_EQ(Hex(credentials.data(), credentials.size()),
              "0104" + Hex("user", 4) + "02" + Hex("pw", 2));
    WipedText longPassword(std::string(256, 'p').c_str());
    EXPECT_FALSE(CProxyHandshake::Socks5Credentials("user", longPassword, credentials));
}

TEST(ProxyRequests, HttpConnectWithAndWithoutAuthorization) {
    struct Case {
        const char* login;
        const char* password;
        const char* authorization;  // null: no such line
    };
    // The header is left out only when login and password are both empty. With just one of them
    // the colon is still encoded, on the side where the missing part would be.
    const Case cases[] = {
        {"", "", nullptr},
        {"user", "", "dXNlcjo="},  // "user:"
        {"", "pw", "OnB3"},        // ":pw"
        {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + "/" + c.password);
        WipedText password(c.password);
        WipedText request;
        CProxyHandshake::HttpConnect("ftp.example", 21, c.login, password, request);
        std::string expected = "CONNECT ftp.example:21 HTTP/1.1\r\nHost: ftp.example:21\r\n";
        if (c.authorization)
            expected += std::string("Proxy-Authorization: Basic ") + c.authorization + "\r\n";
        // Comparing the whole text fixes the order of the lines and the empty line that ends the
        // request.
        EXPECT_EQ(Text(request), expected + "\r\n");
    }
    // Long credentials stay one unbroken line.
    WipedText password(std::string(300, 'p').c_str());
    WipedText request;
    CProxyHandshake::HttpConnect("h", 1, std::string(300, 'l'), password, request);
    const std::string text = Text(request);
    const size_t start = text.find("Basic ") + 6;
    const size_t end = text.find("\r\n", start);
    // Login, colon and password make 300 + 1 + 300 = 601 bytes, which is 201 groups of three after
    // rounding up, so 804 characters. A line break inside the value would end the search early and
    // give a smaller number.
    EXPECT_EQ(end - start, 4 * ((601 + 2) / 3));
}

// Connect fails at once, before any connection is made, on what cannot be carried out.
TEST(ProxyRequests, BeginRefusesWhatCannotGoOut) {
    struct Case {
        const char* what;
        ProxyTypes type;
        std::string host;
        std::string login;
        std::string password;
        std::string target;
        // Passed to Begin as its last argument; it decides between the two ProxyFTPUser rows,
        // which are otherwise alike.
        bool ftpProxies;
        LONG expected;
    };
    // SOCKS4 sends a numeric address, so its target must resolve before anything goes out, and
    // names under .invalid never do. In the SOCKS4A row either text alone would fit, but 4 + 600 +
    // 1 + 600 + 1 = 1206 exceeds the 1024 bytes. The row at the limits shows that three texts of
    // 255 bytes are accepted together.
    const Case cases[] = {
        {"no proxy host", ProxySocks5, "", "", "", "127.0.0.1", true, 30010},
        {"SOCKS4 target unresolvable", ProxySocks4, "127.0.0.2", "", "", "no.such.host.invalid",
         true, 30010},
        {"SOCKS5 host of 256 bytes", ProxySocks5, "127.0.0.2", "", "", std::string(256, 'h'), true,
         380},
        {"SOCKS5 login of 256 bytes", ProxySocks5, "127.0.0.2", std::string(256, 'l'), "",
         "127.0.0.1", true, 380},
        {"SOCKS5 password of 256 bytes", ProxySocks5, "127.0.0.2", "u", std::string(256, 'p'),
         "127.0.0.1", true, 380},
        {"SOCKS4A body over its buffer", ProxySocks4a, "127.0.0.2", std::string(600, 'l'), "",
         std::string(600, 'h'), true, 380},
        {"a type outside the enumeration", static_cast<ProxyTypes>(7), "127.0.0.2", "", "",
         "127.0.0.1", true, 30038},
        {"ProxyWindows itself", ProxyWindows, "127.0.0.2", "", "", "127.0.0.1", true, 30038},
        {"FTP proxy on a socket that cannot carry it", ProxyFTPUser, "127.0.0.2", "", "",
         "127.0.0.1", false, 30038},
        {"SOCKS5 at the limits", ProxySocks5, "127.0.0.2", std::string(255, 'l'),
         std::string(255, 'p'), std::string(255, 'h'), true, 0},
        {"FTP proxy", ProxyFTPUser, "127.0.0.2", "", "", "127.0.0.1", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxySettings settings;
        settings.type = c.type;
        settings.host = c.host;
        settings.port = 1080;
        settings.login = c.login;
        settings.password.Assign(c.password.c_str());
        CProxyHandshake handshake;
        // The settings are moved away here, so they are built anew for each case and the checks
        // below compare with the case itself.
        EXPECT_EQ(handshake.Begin(std::move(settings), c.target.c_str(), 21, 30010, c.ftpProxies),
                  c.expected);
        if (c.expected == 0) {
            // After an accepted Begin the connection goes to the proxy's host and port, not to the
            // target and port 21.
            EXPECT_EQ(handshake.ConnectHost(), c.host);
            EXPECT_EQ(handshake.ConnectPort(), 1080);
        }
    }
}

TEST(ProxyRequests, SshSocketsReportAnUnresolvableSocks4TargetAsInvalidArgument) {
    ProxySettings settings;
    settings.type = ProxySocks4;
    settings.host = "127.0.0.2";
    CProxyHandshake handshake;
    // The fourth argument is the error to report for a target that does not resolve. The same
    // target gave 30010 in the table above, where 30010 was passed.
    EXPECT_EQ(handshake.Begin(std::move(settings), "no.such.host.invalid", 22, WSAEINVAL, false),
              WSAEINVAL);
}

TEST(WindowsProxySettings, ProxyServerValues) {
    struct Case {
        const char* value;
        // Whether an "ftp=" entry may be used; the trace labels such runs FTP and the others SSH.
        bool ftpEntry;
        ProxyTypes type;
        const char* host;
        LONG port;
    };
    // A "socks=" entry wins wherever it stands in the list, and the blank before its host is
    // dropped. An "http=" entry alone yields nothing, while a plain "host:8080" serves both kinds
    // of socket. A host and a port from 1 to 65535 are both required, so "host", ":8080", port 0
    // and port 70000 give ProxyNone.
    const Case cases[] = {
        {"socks=host:1080", true, ProxySocks5, "host", 1080},
        {"socks=host:1080", false, ProxySocks5, "host", 1080},
        {"ftp=host:8021;http=host:8080", true, ProxyWEBStandard, "host", 8021},
        {"ftp=host:8021;http=host:8080", false, ProxyNone, "", 0},
        {"host:8080", true, ProxyWEBStandard, "host", 8080},
        {"host:8080", false, ProxyWEBStandard, "host", 8080},
        {"http=host:8080", true, ProxyNone, "", 0},
        {"http=h:1;socks= s.example:1081;ftp=f:21", true, ProxySocks5, "s.example", 1081},
        {"host", true, ProxyNone, "", 0},
        {"host:0", true, ProxyNone, "", 0},
        {"host:70000", true, ProxyNone, "", 0},
        {":8080", true, ProxyNone, "", 0},
        {"", true, ProxyNone, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.ftpEntry ? " (FTP)" : " (SSH)"));
        const WindowsProxy found = ParseWindowsProxyServer(c.value, c.ftpEntry);
        EXPECT_EQ(found.type, c.type);
        // Host and port are checked for refused values too: they must come back empty and 0, with
        // no half-parsed remains such as the 70000.
        EXPECT_EQ(found.host, c.host);
        EXPECT_EQ(found.port, c.port);
    }
}

}  // namespace
