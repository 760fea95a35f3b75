/*
 * Drives a data socket over real loopback connections, both as the end that connects (passive
 * mode) and as the end that listens (active mode). DataServer or DataClient plays the remote end
 * with a handler that runs beside the test, while PumpUntil keeps the test's own side going until
 * the RecordingOwner has noted what the socket reported. ConnectPassive and Listen return no more
 * than the immediate result, 0 meaning started; how the connection fared turns up later in the
 * owner's records. The tests therefore check the return value, then pump, then read the records.
 */
#include "ftp/DataSocket.h"

#include <gtest/gtest.h>

#include "tests/ftp/DataChannelPeers.h"

namespace {

using namespace data_test;
using socket_test::PumpUntil;
using socket_test::SendPattern;

TEST(DataSocketPassive, ConnectsToTheServerAndReadsToTheEnd) {
    // The sizes cover a connection that ends without a byte, a single byte, and 70001 bytes, which
    // is more than 64 KiB and no round number, so the data has to be put together from several
    // reads with an odd rest.
    struct Case {
        const char* address;
        size_t size;
    } cases[] = {{"127.0.0.1", 0}, {"127.0.0.1", 70001}, {"::1", 1}, {"::1", 70001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.size));
        DataServer server(c.address, [&](int connection, const sockaddr_storage&) {
            SendPattern(connection, c.size);
        });
        RecordingOwner owner;
        ASSERT_EQ(owner.socket->ConnectPassive(server.address(), nullptr, false), 0);
        ASSERT_TRUE(PumpUntil([&] { return owner.closed; }));
        EXPECT_EQ(owner.connects, std::vector<int>{0});
        EXPECT_TRUE(owner.socket->IsUp());
        EXPECT_EQ(owner.received.size(), c.size);
        // Compared inside EXPECT_TRUE, so a mismatch does not print 70001 bytes; the size check
        // above tells a short read from a wrong one.
        EXPECT_TRUE(owner.received == Pattern(c.size));
        EXPECT_EQ(owner.closeError, 0);
    }
}

TEST(DataSocketPassive, RefusedConnectArrivesAsTheConnectError) {
    RecordingOwner owner;
    const sockaddr_storage target = Address("127.0.0.1", socket_test::ClosedPort());
    // Returns 0 although nobody listens: the connect is merely started here, and the refusal comes
    // later as the argument of the connect event.
    ASSERT_EQ(owner.socket->ConnectPassive(target, nullptr, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return !owner.connects.empty(); }));
    EXPECT_EQ(owner.connects, std::vector<int>{WSAECONNREFUSED});
    EXPECT_FALSE(owner.socket->IsUp());
}

TEST(DataSocketPassive, LocalAddressBoundFirst) {
    // A port somebody listens on cannot be bound, reuse or not: reported as address in use.
    USHORT busyPort = 0;
    const int busy = socket_test::BindLoopback(&busyPort);
    ::listen(busy, 1);
    const USHORT freePort = socket_test::ClosedPort();
    struct Case {
        USHORT localPort;
        bool reuse;
        int result;
    } cases[] = {
        {busyPort, false, WSAEADDRINUSE}, {busyPort, true, WSAEADDRINUSE}, {freePort, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localPort);
        // -1 is no port, so the comparison below fails if the handler never ran. Atomic because
        // the handler stores it outside the test's thread.
        std::atomic<int> seenPort{-1};
        DataServer server("127.0.0.1",
                          [&](int, const sockaddr_storage& peer) { seenPort = AddressPort(peer); });
        RecordingOwner owner;
        const sockaddr_storage local = Address("127.0.0.1", c.localPort);
        ASSERT_EQ(owner.socket->ConnectPassive(server.address(), &local, c.reuse), c.result);
        // A failed bind is the immediate result and starts no connection, so there is no close to
        // wait for.
        if (c.result != 0) continue;
        ASSERT_TRUE(PumpUntil([&] { return owner.closed; }));
        // Read after the close was seen: the handler stores the port before its connection ends,
        // so the value is final by then.
        EXPECT_EQ(seenPort.load(), c.localPort);
    }
    ::close(busy);
}

TEST(DataSocketActive, ListensAndTakesOnlyTheControlPeersConnection) {
    struct Case {
        const char* local;
        const char* intruder;  // nullptr: none (nothing else reaches ::1)
        const char* command;   // the start of the command for the address listened on
    } cases[] = {{"127.0.0.1", "127.0.0.2", "PORT 127,0,0,1,"}, {"::1", nullptr, "EPRT |2|::1|"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        RecordingOwner owner;
        LONG cursor = 0;
        // The peer's port, 21, is not what admits a connection: the client below gives just its
        // address and is taken, while the intruder is turned away for coming from 127.0.0.2.
        const sockaddr_storage peer = Address(c.local, 21);
        ASSERT_EQ(owner.socket->Listen(Address(c.local, 0), &cursor, 0, 0, peer), 0);
        const sockaddr_storage listening = owner.socket->ListenAddress();
        // With the port range 0 to 0 the system picks the port and the cursor stays where it was.
        EXPECT_EQ(cursor, 0);
        // rfind with position 0 matches at the start or not at all, so this is a prefix test; the
        // port that ends the command differs from run to run.
        EXPECT_EQ(ActiveCommand(listening, false).rfind(c.command, 0), 0u)
            << ActiveCommand(listening, false);
        if (c.intruder) {
            // Differs from both results of the handler, so a handler that never got as far as its
            // recv shows up as a failure.
            std::string intruderGot = "untouched";
            DataClient intruder(c.intruder, listening, [&](int connection) {
                SendPattern(connection, 100);
                char byte;
                // Closed with unread data the connection is reset: the end either way.
                intruderGot = ::recv(connection, &byte, 1, 0) <= 0 ? "closed" : "kept";
            });
            // The refusal happens while the test pumps, so the intruder cannot finish without it.
            // Waiting for done() also makes intruderGot final before it is read.
            ASSERT_TRUE(PumpUntil([&] { return intruder.done(); }));
            EXPECT_EQ(intruderGot, "closed");
            EXPECT_EQ(owner.socket->RefusedConnections(), 1);
            EXPECT_TRUE(owner.connects.empty());
        }
        // Connects to the same address after the refusal, which shows that the listener outlives
        // an intruder and still takes the right peer.
        DataClient client(c.local, listening,
                          [](int connection) { SendPattern(connection, 5000); });
        ASSERT_TRUE(PumpUntil([&] { return owner.closed; }));
        EXPECT_EQ(owner.connects, std::vector<int>{0});
        EXPECT_EQ(owner.received, Pattern(5000));
        EXPECT_GE(owner.writable, 1);
    }
}

// Returns 0 if the option cannot be read, for example on an invalid handle.
int SendBufferOf(int socket) {
    int size = 0;
    socklen_t length = sizeof(size);
    ::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length);
    return size;
}

// The send buffer the kernel gives a loopback connection nobody sized, on the connecting end
// (passive mode) or the accepting end (active mode).
int UnsizedSendBuffer(bool accepting) {
    USHORT port = 0;
    const int listener = socket_test::BindLoopback(&port);
    ::listen(listener, 1);
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), length);
    // The kernel completes the handshake into the listen backlog, so the blocking connect has
    // returned before this accept and one thread can play both ends.
    const int accepted = ::accept(listener, nullptr, nullptr);
    const int size = SendBufferOf(accepting ? accepted : client);
    for (int fd : {accepted, client, listener}) ::close(fd);
    return size;
}

TEST(DataSocketSendBuffer, LeftToTheKernelInBothModes) {
    // A fixed size would turn the kernel's sizing off and cap what an upload keeps in flight.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "passive");
        RecordingOwner owner;
        std::atomic<bool> measured{false};
        // Keeps the connection open until its buffer has been measured; a handler that returned at
        // once would let the connection close under the measurement.
        auto holdOpen = [&](int) {
            while (!measured) std::this_thread::yield();
        };
        // Declared after the flag and the lambda, so both peers are destroyed before the things
        // their handlers refer to.
        std::unique_ptr<DataServer> server;
        std::unique_ptr<DataClient> client;
        if (active) {
            LONG cursor = 0;
            ASSERT_EQ(owner.socket->Listen(Address("127.0.0.1", 0), &cursor, 0, 0,
                                           Address("127.0.0.1", 21)),
                      0);
            client =
                std::make_unique<DataClient>("127.0.0.1", owner.socket->ListenAddress(), holdOpen);
        } else {
            server = std::make_unique<DataServer>(
                "127.0.0.1",
                [&](int connection, const sockaddr_storage&) { holdOpen(connection); });
            ASSERT_EQ(owner.socket->ConnectPassive(server->address(), nullptr, false), 0);
        }
        const bool up = PumpUntil([&] { return !owner.connects.empty(); });
        const int size = SendBufferOf(static_cast<int>(owner.socket->GetHandle()));
        // Set before the ASSERT below, which leaves the test on failure: with the flag still false
        // the handler would spin forever.
        measured = true;
        ASSERT_TRUE(up);
        ASSERT_EQ(owner.connects, std::vector<int>{0});
        EXPECT_EQ(size, UnsizedSendBuffer(active));
    }
}

TEST(DataSocketActive, PortRangeOfTheSettings) {
    USHORT busyPort = 0;
    const int busy = socket_test::BindLoopback(&busyPort);
    ::listen(busy, 1);
    const USHORT freePort = socket_test::ClosedPort();
    struct Case {
        // Both ends of the range are included: freePort to freePort is a range of one port and
        // succeeds.
        LONG minPort, maxPort;
        int result;
        int port;  // listened on; 0: the system's choice
    } cases[] = {
        {busyPort, busyPort, WSAEADDRINUSE, -1},
        {freePort, freePort, 0, freePort},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minPort);
        RecordingOwner owner;
        LONG cursor = 0;
        const int result = owner.socket->Listen(Address("127.0.0.1", 0), &cursor, c.minPort,
                                                c.maxPort, Address("127.0.0.1", 0));
        EXPECT_EQ(result, c.result);
        // Nothing listens after a failure, so the -1 in the busy case is never compared with a
        // port.
        if (result != 0) continue;
        const USHORT port = AddressPort(owner.socket->ListenAddress());
        if (c.port == 0) {
            EXPECT_NE(port, 0);
        } else {
            EXPECT_EQ(port, c.port);
            // The cursor is left one past the port taken: listening on 40001 leaves 40002, even
            // though that lies beyond the range's maximum here.
            EXPECT_EQ(cursor, c.port + 1);
        }
    }
    ::close(busy);
}

}  // namespace
