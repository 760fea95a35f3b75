// The logon over the component's TLS socket: explicit FTPS (AUTH TLS, the handshake's pseudo
// reply, PBSZ and PROT) and implicit FTPS against vsftpd, proftpd and pure-ftpd.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/proxy_socket_ssl.h"
#include "tests/ftp/LogonFixture.h"
#include "tests/harness/harness.h"
#include "tests/net/socket_test_support.h"

namespace {

using zev::harness::FtpServer;
using zev::harness::FtpServerOptions;
using zev::harness::FtpTls;
using zev::harness::TestCa;
using zev::test::LogonHarness;
using zev::test::Narrow;

// Joins the logon to a real TLS socket by playing both sides' callbacks. Received bytes come in
// through AppendControlReply, FdRead then lets the logon work on the buffer, and when the logon
// wants TLS it calls StartControlTls, which turns back to the socket. The socket is given a
// pointer to this object, so the object must stay in place while the socket lives.
class TlsLogon final : public LogonHarness, public SSLSocketOwner {
  public:
    std::unique_ptr<CProxySocketSSL> socket;
    // Set by a failed connect or by a close; it ends the wait in LogOn when no logon result will
    // come.
    bool closed = false;

    // Sets up the socket in a fixed order and pumps events until the logon reports a result or the
    // connection ends.
    void LogOn(LONG ftpProtocol, USHORT port) {
        protocol = static_cast<ProtocolsEnum>(ftpProtocol);
        TlsSocketSettings settings;
        settings.certBag = TestCa::Get().ca_cert().string();
        settings.host = "127.0.0.1";
        settings.implicitFtps = ftpProtocol == FTPSimplicit;
        socket = std::make_unique<CProxySocketSSL>(this, settings);
        socket->m_controlChannel = !settings.implicitFtps;
        socket->Create(AF_INET, SOCK_STREAM, 0);
        socket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        // Implicit FTPS speaks TLS from the first byte, so it is switched on before connecting.
        // For explicit FTPS this waits for StartControlTls, since the greeting and AUTH travel in
        // clear text.
        if (settings.implicitFtps) socket->BeginTls(true);
        control.winSocket = socket.get();
        socket_test::ExpectStarted(socket->Connect("127.0.0.1", port));
        // A failed ASSERT here leaves LogOn but not the calling test, which therefore checks
        // connected again before using it.
        ASSERT_TRUE(socket_test::PumpUntil([&] { return !connected.empty() || closed; }))
            << control.sent;
    }

    // The logon's view of the socket.
    void StartControlTls() override {
        ++tlsStarts;
        socket->BeginTls(true);
        // The TCP connection is already up at this point, so no network event will announce it;
        // the connect notification is given by hand, with 0 for no error.
        socket->FDConnect(0);
    }

    // The socket's owner.
    void FdRead(int, CSSLSocket*) override { FtpOnLogonReply(fields, *this); }
    void FdSendSSL(int, CSSLSocket*) override {}
    void FdAcceptSSL(int, CSSLSocket*) override {}
    void FdConnectSSL(int error, CSSLSocket*) override {
        if (error) closed = true;
    }
    void FdCloseSSL(int, CSSLSocket*) override { closed = true; }
    void FdTimerSSL(UINT_PTR, CSSLSocket*) override {}
    bool FireCryptoInformation(CSSLSocket*, const char*, const char*, bool&) override {
        return true;
    }
    bool FireHostCertificate(CSSLSocket*, X509*, LONG, const char*, bool&) override { return true; }
    // Only stores the bytes. They may end in the middle of a reply; the logon looks at them when
    // FdRead runs.
    void AppendControlReply(const char* bytes, DWORD length) override {
        control.replyBuffer.Append(bytes, length);
    }
};

// tls sets up the server and protocol sets up the client, so the two must agree: an implicit
// server needs FTPSimplicit, an explicit one FTPSwithdata or FTPSnodata.
struct TlsCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>(FtpTls)> make;
    FtpTls tls;
    LONG protocol;
};

// The TLS mode is an argument of the factory, so one server class can serve both an explicit and
// an implicit row.
template <typename Server>
std::function<std::unique_ptr<FtpServer>(FtpTls)> Make() {
    return [](FtpTls tls) {
        FtpServerOptions options;
        options.tls = tls;
        return std::make_unique<Server>(options);
    };
}

TEST(LogonTls, ExplicitAndImplicit) {
    const TlsCase cases[] = {
        {"vsftpd explicit", Make<zev::harness::Vsftpd>(), FtpTls::Explicit, FTPSwithdata},
        {"vsftpd implicit", Make<zev::harness::Vsftpd>(), FtpTls::Implicit, FTPSimplicit},
        {"proftpd explicit", Make<zev::harness::Proftpd>(), FtpTls::Explicit, FTPSnodata},
        {"proftpd implicit", Make<zev::harness::Proftpd>(), FtpTls::Implicit, FTPSimplicit},
        {"pure-ftpd explicit", Make<zev::harness::PureFtpd>(), FtpTls::Explicit, FTPSwithdata},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FtpServer> server = c.make(c.tls);
        TlsLogon h;
        h.login = CComBSTR(std::u16string(server->user().begin(), server->user().end()).c_str());
        h.password = server->password();
        h.LogOn(c.protocol, server->port());
        ASSERT_EQ(h.connected.size(), 1u) << h.control.sent;
        EXPECT_EQ(h.connected[0].code, 0) << h.connected[0].text;
        EXPECT_EQ(h.socket->TlsState, CSSLSocket::kEstablished);
        // FTPSnodata protects the control connection alone and asks for a clear data channel; the
        // other two protocols ask for a protected one.
        const std::string prot = c.protocol == FTPSnodata ? "PROT C" : "PROT P";
        const auto commands = h.Commands();
        // Explicit FTPS sends PBSZ and PROT twice: once between the handshake and USER, and again
        // as the last two commands. Implicit FTPS starts with USER and sends the pair at the end
        // only.
        if (c.tls == FtpTls::Explicit) {
            EXPECT_EQ(h.tlsStarts, 1);
            ASSERT_GE(commands.size(), 4u);
            EXPECT_EQ(commands[0], "AUTH TLS");
            EXPECT_EQ(commands[1], "PBSZ 0");
            EXPECT_EQ(commands[2], prot);
            EXPECT_EQ(commands[3], "USER " + server->user());
        } else {
            EXPECT_EQ(h.tlsStarts, 0);
            EXPECT_EQ(commands[0], "USER " + server->user());
        }
        // Guards the subtraction below: size() is unsigned, so with fewer than two commands size()
        // - 2 would wrap round.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], "PBSZ 0");
        EXPECT_EQ(commands.back(), prot);
        // An unchanged protocol shows that the logon did not fall back to another data channel
        // mode on the way.
        EXPECT_EQ(h.protocol, c.protocol);
        EXPECT_FALSE(Narrow(h.startDirectory).empty());
    }
}

}  // namespace
