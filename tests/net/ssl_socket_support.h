// An owner that records what the TLS socket tells it, and helpers to open sockets against
// TLS peers, for the TLS socket's tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_socket_ssl.h"
#include "tests/net/socket_test_support.h"

namespace tls_test {

class RecordingOwner final : public SSLSocketOwner {
  public:
    // How the host answers the two events; unset keeps the Accept the socket offers.
    bool acceptCrypto = true;
    std::optional<bool> acceptCertificate;

    std::unique_ptr<CProxySocketSSL> socket;
    std::string received;
    std::string controlReplies;
    int connectError = -1;
    int closeError = -1;
    int sends = 0;
    int reads = 0;
    std::string protocol, cipher;
    int certificateEvents = 0;
    LONG certificateCode = -1;
    std::string certificateText;
    bool offeredAccept = false;

    bool Connected() const { return connectError == 0; }
    bool Ended() const { return connectError > 0 || closeError >= 0; }

    void ReadAll(CSSLSocket* s) {
        char block[4096];
        for (;;) {
            const int n = s->Receive(block, sizeof block, 0);
            if (n <= 0) return;
            received.append(block, static_cast<size_t>(n));
        }
    }
    void FdRead(int, CSSLSocket* s) override {
        ++reads;
        ReadAll(s);
    }
    void FdSendSSL(int, CSSLSocket*) override { ++sends; }
    void FdAcceptSSL(int, CSSLSocket*) override {}
    // As the main object does with a control socket whose connect failed.
    bool deleteOnConnectError = false;
    void FdConnectSSL(int error, CSSLSocket*) override {
        connectError = error;
        if (error != 0 && deleteOnConnectError) socket.reset();
    }
    void FdCloseSSL(int error, CSSLSocket* s) override {
        ReadAll(s);
        closeError = error;
    }
    void FdTimerSSL(UINT_PTR, CSSLSocket*) override {}
    bool FireCryptoInformation(CSSLSocket*, const char* p, const char* c, bool& accept) override {
        protocol = p;
        cipher = c;
        accept = acceptCrypto;
        return true;
    }
    bool FireHostCertificate(CSSLSocket*, X509* certificate, LONG code, const char* text,
                             bool& accept) override {
        ++certificateEvents;
        EXPECT_NE(certificate, nullptr);
        certificateCode = code;
        certificateText = text;
        offeredAccept = accept;
        if (acceptCertificate) accept = *acceptCertificate;
        return true;
    }
    std::string debugFile;
    const char* DebugFilePath() override { return debugFile.c_str(); }
    void AppendControlReply(const char* bytes, DWORD length) override {
        controlReplies.append(bytes, length);
    }

    // A socket that starts TLS as soon as its TCP connection is up, as implicit FTPS does.
    CProxySocketSSL& Open(TlsSocketSettings settings, USHORT port) {
        settings.implicitFtps = true;
        socket = std::make_unique<CProxySocketSSL>(this, settings);
        socket->Create(AF_INET, SOCK_STREAM, 0);
        socket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        socket->BeginTls(true);
        socket_test::ExpectStarted(socket->Connect("127.0.0.1", port));
        return *socket;
    }
    bool WaitConnected() {
        return socket_test::PumpUntil([this] { return connectError >= 0; }) && Connected();
    }
    // Sends a line and waits for the peer's reversed echo.
    bool Echo(const std::string& line, const std::string& expected) {
        const std::string text = line + "\n";
        if (socket->Send(text.data(), static_cast<int>(text.size()), 0) !=
            static_cast<int>(text.size()))
            return false;
        return socket_test::PumpUntil(
                   [&] { return received.find(expected) != std::string::npos || Ended(); }) &&
               received.find(expected) != std::string::npos;
    }
};

}  // namespace tls_test
