// Session reuse on data connections, close_notify on every shutdown and a peer that ends
// without one, checked on the server's side by a TLS server of the test's own.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>
#include <thread>

#include "tests/harness/test_ca.h"
#include "tests/net/ssl_socket_support.h"

namespace {

using tls_test::RecordingOwner;
using zev::harness::TestCa;

// Serves each connection on a thread of its own: greets with "hello\n", then either reads to
// the end, recording how the client ended, or (abrupt) drops the connection without
// close_notify.
class RecordingTlsServer {
  public:
    // One served connection as the server saw it. The slot is added when the connection is
    // accepted and filled in one go when serving ends, so the other two flags mean something only
    // once done is true.
    struct Connection {
        bool done = false;
        bool reused = false;
        // Stays false for an abrupt server, which never reads, and when the handshake failed.
        bool closeNotify = false;
    };

    // Only the highest version is limited: with TLS1_2_VERSION a client that also offers 1.3 ends
    // up on 1.2. The socket listens before the accept thread starts, so a client may connect to
    // port() as soon as the constructor returns.
    RecordingTlsServer(int maxVersion, bool abrupt) : abrupt_(abrupt) {
        context_ = SSL_CTX_new(TLS_server_method());
        const auto& cert = TestCa::Get().server();
        SSL_CTX_use_certificate_file(context_, cert.cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, cert.key.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_max_proto_version(context_, maxVersion);
        listener_ = socket_test::BindLoopback(&port_);
        ::listen(listener_, 8);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                // The lock covers taking the index and adding the slot. Indexes follow the order
                // of accepting, which the tests rely on to tell the control connection (0) from
                // the data connections (1 and 2).
                std::lock_guard lock(mutex_);
                const size_t index = connections_.size();
                connections_.emplace_back();
                // The worker gets the index and not a reference, because a later emplace_back may
                // move the elements of connections_.
                workers_.emplace_back([this, fd, index] { Serve(fd, index); });
            }
        });
    }
    // The order matters: the shutdown makes the blocked accept fail, joining the acceptor means
    // workers_ no longer grows, and the context is freed only after the last worker has used it. A
    // worker that is still reading ends when its client does, so tests declare the server before
    // the owners, which are then destroyed first.
    ~RecordingTlsServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    USHORT port() const { return port_; }
    // Returns nothing while the connection is not yet accepted or still being served. The result
    // is a copy made under the lock.
    std::optional<Connection> Ended(size_t index) {
        std::lock_guard lock(mutex_);
        if (index >= connections_.size() || !connections_[index].done) return std::nullopt;
        return connections_[index];
    }

  private:
    void Serve(int fd, size_t index) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        Connection seen;
        if (SSL_accept(ssl) == 1) {
            seen.reused = SSL_session_reused(ssl) == 1;
            SSL_write(ssl, "hello\n", 6);
            if (!abrupt_) {
                char block[1024];
                // What the client sends is thrown away. The loop ends on close_notify and on a
                // bare TCP end alike; the received-shutdown flag read next tells the two apart.
                while (SSL_read(ssl, block, sizeof block) > 0) {
                }
                seen.closeNotify = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
            }
        }
        ERR_clear_error();
        // SSL_free sends no close_notify, so in the abrupt case the client sees just the TCP
        // connection end. It does not close the descriptor given to SSL_set_fd either, hence the
        // separate close.
        SSL_free(ssl);
        ::close(fd);
        // Published last, so a test that sees done knows the connection is already closed on this
        // side.
        std::lock_guard lock(mutex_);
        seen.done = true;
        connections_[index] = seen;
    }

    bool abrupt_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    USHORT port_ = 0;
    std::mutex mutex_;
    std::vector<Connection> connections_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

TlsSocketSettings Trusting() {
    TlsSocketSettings settings;
    settings.certBag = TestCa::Get().ca_cert().string();
    settings.host = "127.0.0.1";
    return settings;
}

// Also stops when the connection ends, so a failed one does not wait out the 20 second bound; true
// means either of the two.
bool WaitGreeting(RecordingOwner& owner) {
    return socket_test::PumpUntil(
        [&] { return owner.received.find("hello\n") != std::string::npos || owner.Ended(); });
}

// The data connection as the data channel makes it: TCP reported as plain, then TLS on the
// control connection's context and session once the transfer is opened.
void OpenDataConnection(RecordingOwner& data, const CSSLSocket& control, USHORT port) {
    data.socket = std::make_unique<CProxySocketSSL>(&data, Trusting());
    auto& socket = *data.socket;
    // The session is taken over before the socket is even created, well before the handshake that
    // is to resume it.
    ASSERT_TRUE(socket.UseSessionOf(control));
    socket.Create(AF_INET, SOCK_STREAM, 0);
    socket.AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    socket_test::ExpectStarted(socket.Connect("127.0.0.1", port));
    ASSERT_TRUE(data.WaitConnected());
    socket.BeginTls(true);
    // The TCP connect was already reported, so FDConnect is called by hand to start the handshake.
    // connectError is 0 from the plain connect, which is why the wait below looks at TlsState
    // instead.
    socket.FDConnect(0);
    ASSERT_TRUE(socket_test::PumpUntil(
        [&] { return data.socket->TlsState == CSSLSocket::kEstablished || data.Ended(); }));
    ASSERT_EQ(socket.TlsState, CSSLSocket::kEstablished) << socket.LastTlsError();
}

TEST(SslSession, DataConnectionResumesTheControlSessionAndEveryShutdownSendsCloseNotify) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        RecordingTlsServer server(version, false);
        RecordingOwner control;
        control.Open(Trusting(), server.port());
        ASSERT_TRUE(control.WaitConnected()) << control.socket->LastTlsError();
        // Under TLS 1.3 the resumable session comes with the first reply after the handshake.
        ASSERT_TRUE(WaitGreeting(control));

        // The transfer number doubles as the server's connection index. The second round shows
        // that the control session can still be resumed after one data connection has used it.
        for (int transfer = 1; transfer <= 2; ++transfer) {
            SCOPED_TRACE(transfer);
            RecordingOwner data;
            OpenDataConnection(data, *control.socket, server.port());
            EXPECT_TRUE(data.socket->SessionReused());
            ASSERT_TRUE(WaitGreeting(data));
            // Ended by the client: the socket's own close.
            data.socket->Close();
            std::optional<RecordingTlsServer::Connection> seen;
            ASSERT_TRUE(socket_test::PumpUntil(
                [&] { return (seen = server.Ended(transfer)).has_value(); }));
            EXPECT_TRUE(seen->reused);
            EXPECT_TRUE(seen->closeNotify);
        }
        // Ended by deleting the socket.
        control.socket.reset();
        std::optional<RecordingTlsServer::Connection> seen;
        ASSERT_TRUE(socket_test::PumpUntil([&] { return (seen = server.Ended(0)).has_value(); }));
        // The control connection came first and had no session to resume, which also shows that
        // the flag is not simply true for every connection.
        EXPECT_FALSE(seen->reused);
        EXPECT_TRUE(seen->closeNotify);
    }
}

TEST(SslSession, PeerEndingWithoutCloseNotifyIsAnOrdinaryClose) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        RecordingTlsServer server(version, true);
        RecordingOwner owner;
        owner.Open(Trusting(), server.port());
        ASSERT_TRUE(owner.WaitConnected());
        // closeError starts at -1, so any value from 0 up means that the close was reported. It
        // must be 0 here, with the greeting sent before the drop still delivered.
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.closeError >= 0; }));
        EXPECT_EQ(owner.closeError, 0);
        EXPECT_EQ(owner.received, "hello\n");
    }
}

}  // namespace
