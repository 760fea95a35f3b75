// The TLS socket against implicit-FTPS vsftpd, which insists on the control connection's
// session being resumed on every data connection: a download and an upload, each over a data
// connection opened the way the data channel opens it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/harness/ftp_server.h"
#include "tests/harness/stock_clients.h"
#include "tests/net/ssl_socket_support.h"

namespace {

using tls_test::RecordingOwner;
using zev::harness::FtpServerOptions;
using zev::harness::FtpTls;
using zev::harness::TestCa;
using zev::harness::Vsftpd;

TlsSocketSettings Trusting(SecureMethodsEnum method) {
    TlsSocketSettings settings;
    settings.secureMethod = method;
    settings.certBag = TestCa::Get().ca_cert().string();
    settings.host = "127.0.0.1";
    return settings;
}

// Replies of the control connection, read one after the other.
class Control {
  public:
    explicit Control(RecordingOwner& owner) : owner_(owner) {}
    // The text of the next reply (its last line) once it has arrived; empty when none came.
    std::string Next() {
        std::string line;
        socket_test::PumpUntil([&] { return Take(line) || owner_.Ended(); });
        return line;
    }
    void Send(const std::string& command) {
        const std::string text = command + "\r\n";
        owner_.socket->Send(text.data(), static_cast<int>(text.size()), 0);
    }
    std::string Command(const std::string& command) {
        Send(command);
        return Next();
    }

  private:
    // A final reply line: three digits and a blank.
    bool Take(std::string& line) {
        for (;;) {
            const size_t end = owner_.received.find("\r\n", cursor_);
            if (end == std::string::npos) return false;
            const std::string candidate = owner_.received.substr(cursor_, end - cursor_);
            cursor_ = end + 2;
            if (candidate.size() >= 4 && candidate[3] == ' ') {
                line = candidate;
                return true;
            }
        }
    }
    RecordingOwner& owner_;
    size_t cursor_ = 0;
};

using zev::harness::PassivePort;

// TCP first, reported as plain; TLS, resuming the control session, once the transfer
// command is out (StartDataTls), without waiting for the server's 150.
void OpenData(RecordingOwner& data, const CSSLSocket& control, SecureMethodsEnum method,
              USHORT port, bool resume = true) {
    data.socket = std::make_unique<CProxySocketSSL>(&data, Trusting(method));
    if (resume) {
        ASSERT_TRUE(data.socket->UseSessionOf(control));
    }
    data.socket->Create(AF_INET, SOCK_STREAM, 0);
    data.socket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    socket_test::ExpectStarted(data.socket->Connect("127.0.0.1", port));
    ASSERT_TRUE(data.WaitConnected());
}

void StartDataTls(RecordingOwner& data) {
    data.socket->BeginTls(true);
    data.socket->FDConnect(0);
    ASSERT_TRUE(socket_test::PumpUntil(
        [&] { return data.socket->TlsState == CSSLSocket::kEstablished || data.Ended(); }));
    ASSERT_EQ(data.socket->TlsState, CSSLSocket::kEstablished) << data.socket->LastTlsError();
    EXPECT_TRUE(data.socket->SessionReused());
}

TEST(SslFtps, ImplicitControlAndResumedDataConnectionsWithVsftpd) {
    FtpServerOptions options;
    options.tls = FtpTls::Implicit;
    Vsftpd server(options);
    const std::string content = "what the data connection carries\r\n";
    server.AddFile("download.txt", content);

    for (const auto& [method, protocol] :
         {std::pair{TLSv12, "TLSv1.2"}, std::pair{SSLv23, "TLSv1.3"}}) {
        SCOPED_TRACE(protocol);
        RecordingOwner owner;
        owner.Open(Trusting(method), server.port());
        Control control(owner);
        // The handshake comes before any FTP byte; the greeting is read after it.
        ASSERT_TRUE(owner.WaitConnected()) << owner.socket->LastTlsError();
        EXPECT_EQ(owner.protocol, protocol);
        EXPECT_EQ(owner.certificateCode, 0);
        EXPECT_EQ(control.Next().substr(0, 3), "220");
        EXPECT_EQ(control.Command("USER " + server.user()).substr(0, 3), "331");
        EXPECT_EQ(control.Command("PASS " + server.password()).substr(0, 3), "230");
        EXPECT_EQ(control.Command("PBSZ 0").substr(0, 3), "200");
        EXPECT_EQ(control.Command("PROT P").substr(0, 3), "200");
        EXPECT_EQ(control.Command("TYPE I").substr(0, 3), "200");

        {  // download
            RecordingOwner data;
            OpenData(data, *owner.socket, method, PassivePort(control.Command("PASV")));
            control.Send("RETR download.txt");
            StartDataTls(data);
            EXPECT_EQ(control.Next().substr(0, 3), "150");
            ASSERT_TRUE(socket_test::PumpUntil([&] { return data.closeError >= 0; }));
            EXPECT_EQ(data.received, content);
            EXPECT_EQ(control.Next().substr(0, 3), "226");
        }
        {  // upload: the server sees the whole file only after close_notify
            RecordingOwner data;
            OpenData(data, *owner.socket, method, PassivePort(control.Command("PASV")));
            control.Send("STOR upload.txt");
            StartDataTls(data);
            EXPECT_EQ(control.Next().substr(0, 3), "150");
            // A TLS 1.3 server sends its session tickets right after the handshake; they
            // arrive as a read notification, as they do while a real upload runs.
            if (method == SSLv23) {
                ASSERT_TRUE(socket_test::PumpUntil([&] { return data.reads > 0; }));
            }
            ASSERT_EQ(data.socket->Send(content.data(), static_cast<int>(content.size()), 0),
                      static_cast<int>(content.size()));
            data.socket->Close();
            EXPECT_EQ(control.Next().substr(0, 3), "226");
            std::ifstream in(server.root() / "upload.txt");
            std::stringstream uploaded;
            uploaded << in.rdbuf();
            EXPECT_EQ(uploaded.str(), content);
        }
        {  // the server's check is real: a data connection on a new session is refused
            RecordingOwner data;
            OpenData(data, *owner.socket, method, PassivePort(control.Command("PASV")), false);
            EXPECT_EQ(control.Command("RETR download.txt").substr(0, 3), "150");
            data.socket->BeginTls(true);
            data.socket->FDConnect(0);
            // 522 under TLS 1.2; under 1.3 the refusal comes as the transfer's failure.
            const std::string refusal = control.Next();
            EXPECT_TRUE(refusal.rfind("522", 0) == 0 || refusal.rfind("426", 0) == 0) << refusal;
            EXPECT_FALSE(data.socket->SessionReused());
            EXPECT_EQ(data.received, "");
        }
        control.Command("QUIT");
    }
}

}  // namespace
