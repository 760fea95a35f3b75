// The data connection's steps on the component's FTP socket class (still in the clear), as the
// main object will drive them from its socket callbacks.
#include <gtest/gtest.h>

#include "ftp/DataSocket.h"
#include "net/proxy_socket_ssl.h"
#include "tests/ftp/DataChannelPeers.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;
using socket_test::SendPattern;

// Reads on each read notification and once more on close, and keeps the results for the tests to
// compare. The timer and send callbacks do nothing, and the two callbacks that ask for a decision
// let the socket go on.
class DataOwner final : public SSLSocketOwner {
  public:
    std::unique_ptr<CProxySocketSSL> socket =
        std::make_unique<CProxySocketSSL>(this, TlsSocketSettings{});
    sockaddr_storage controlPeer{};
    int refused = 0;
    int accepted = 0;
    std::vector<int> connects;
    std::string received;
    bool closed = false;

    void FdRead(int, CSSLSocket* s) override { Read(s); }
    void FdSendSSL(int, CSSLSocket*) override {}
    void FdAcceptSSL(int error, CSSLSocket* s) override {
        // Only a connection that was really taken counts; one from another address raises refused
        // and leaves accepted as it was.
        if (error == 0 && AcceptDataConnection(*s, controlPeer, &refused)) ++accepted;
    }
    void FdConnectSSL(int error, CSSLSocket*) override { connects.push_back(error); }
    void FdCloseSSL(int, CSSLSocket* s) override {
        // The last bytes have to be read before closed is set, because the tests wait for closed
        // and then compare received at once.
        Read(s);
        closed = true;
    }
    void FdTimerSSL(UINT_PTR, CSSLSocket*) override {}
    bool FireCryptoInformation(CSSLSocket*, const char*, const char*, bool&) override {
        return true;
    }
    bool FireHostCertificate(CSSLSocket*, X509*, LONG, const char*, bool&) override { return true; }
    void AppendControlReply(const char*, DWORD) override {}

  private:
    void Read(CSSLSocket* s) {
        char block[32768];
        // One notification may stand for more than a block: 100000 bytes need at least four calls,
        // three of 32768 and one of 1696. Zero or a negative result ends the loop.
        for (;;) {
            const int n = s->Receive(block, sizeof(block), 0);
            if (n <= 0) return;
            received.append(block, static_cast<size_t>(n));
        }
    }
};

TEST(DataChannelOnFtpSocket, ActiveAcceptTakesOnlyTheControlPeer) {
    DataOwner owner;
    // The accepted client binds port 0 and so gets a port of the system's choice; the match rests
    // on the address, not on port 21.
    owner.controlPeer = Address("127.0.0.1", 21);
    LONG cursor = 0;
    sockaddr_storage listening{};
    ASSERT_EQ(ListenForData(*owner.socket, Address("127.0.0.1", 0), &cursor, 0, 0, &listening), 0);
    {
        // The block joins the intruder's thread before the real peer starts, so the two
        // connections cannot arrive in the other order.
        DataClient intruder("127.0.0.2", listening, [](int c) { SendPattern(c, 10); });
        ASSERT_TRUE(PumpUntil([&] { return owner.refused == 1; }));
    }
    EXPECT_EQ(owner.accepted, 0);
    DataClient peer("127.0.0.1", listening, [](int c) { SendPattern(c, 100000); });
    ASSERT_TRUE(PumpUntil([&] { return owner.closed; }));
    EXPECT_EQ(owner.accepted, 1);
    EXPECT_EQ(owner.received.size(), 100000u);
    EXPECT_TRUE(owner.received == Pattern(100000));
}

TEST(DataChannelOnFtpSocket, PassiveConnectReadsToTheEnd) {
    DataServer server("::1", [](int c, const sockaddr_storage&) { SendPattern(c, 70000); });
    DataOwner owner;
    // Zero means only that the connect was started; its outcome is the single 0 expected in
    // connects.
    ASSERT_EQ(ConnectForData(*owner.socket, server.address(), nullptr, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return owner.closed; }));
    EXPECT_EQ(owner.connects, std::vector<int>{0});
    EXPECT_TRUE(owner.received == Pattern(70000));
}

}  // namespace
