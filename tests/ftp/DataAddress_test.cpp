#include "ftp/DataAddress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

sockaddr_storage Address(const char* text, USHORT port) {
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1)
        v4->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
        v6->sin6_family = AF_INET6;
    SetAddressPort(&s, port);
    return s;
}

std::string Text(const sockaddr_storage& s) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (s.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(s).sin_addr, text, sizeof(text));
    else if (s.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(s).sin6_addr, text,
                  sizeof(text));
    return std::string(text) + " " + std::to_string(AddressPort(s));
}

TEST(PassiveReply, AddressesAndPortsOfPasvAndEpsv) {
    struct Case {
        const char* reply;
        bool epsv;
        const char* host;  // nullptr: cannot be used
        int port;
        int protocol;
    } cases[] = {
        {"227 Entering Passive Mode (192,168,1,2,7,138).", false, "192.168.1.2", 1930, 0},
        // Without parentheses the address starts at the first digit after the code.
        {"227 Entering Passive Mode =192,168,1,2,7,138", false, "192.168.1.2", 1930, 0},
        {"227 ok (127,0,0,1,0,1)\r\n", false, "127.0.0.1", 1, 0},
        {"227 ok ( 127, 0, 0, 1, 255, 255 )", false, "127.0.0.1", 65535, 0},
        // Fields past the sixth are not read.
        {"227 ok (10,0,0,5,1,0,99)", false, "10.0.0.5", 256, 0},
        {"227 ok (192,168,1,2,7)", false, nullptr, 0, 0},     // five numbers: no port
        {"227 ok (127,0,0,1,0,0)", false, nullptr, 0, 0},     // port 0
        {"227 ok (256,0,0,1,7,138)", false, nullptr, 0, 0},   // not an address byte
        {"227 ok (127,0,0,1,7,1000)", false, nullptr, 0, 0},  // port byte out of range
        {"227 ok (127,0,0,1,7,-1)", false, nullptr, 0, 0},
        {"227 ok (127,0,,1,7,138)", false, nullptr, 0, 0},  // empty field
        {"227 ok (127,0,0,1,99999999999,1)", false, nullptr, 0, 0},
        {"227 Entering Passive Mode", false, nullptr, 0, 0},  // no digit at all
        // Multi-line replies: the first line that holds a usable address counts.
        {"227-listen socket created\r\n227 (127,0,0,1,7,138)\r\n", false, "127.0.0.1", 1930, 0},
        {"227-port 5 of 9\r\n (10,0,0,5,1,0)\r\n227 End\r\n", false, "10.0.0.5", 256, 0},
        {"227-(10,0,0,5,1,0)\r\n227 (10,0,0,6,1,0)\r\n", false, "10.0.0.5", 256, 0},
        {"227-no address\r\n227 here neither\r\n", false, nullptr, 0, 0},
        {"229-Extended passive\r\n229 ok (|||6446|)\r\n", true, "", 6446, 0},
        {"229-(|||0|)\r\n229 ok (|||6446|)\r\n", true, "", 6446, 0},
        {"227", false, nullptr, 0, 0},
        {"", false, nullptr, 0, 0},
        {"229 Entering Extended Passive Mode (|||6446|)", true, "", 6446, 0},
        {"229 ok (!!!6446!)", true, "", 6446, 0},
        {"229 ok (|2|::1|2121|)", true, "::1", 2121, 2},
        {"229 ok (|1|127.0.0.1|2121|)", true, "127.0.0.1", 2121, 1},
        {"229 ok (|||65535|)", true, "", 65535, 0},
        {"229 ok (|||65536|)", true, nullptr, 0, 0},
        {"229 ok (|||0|)", true, nullptr, 0, 0},
        {"229 ok (|||x|)", true, nullptr, 0, 0},
        {"229 ok (|||)", true, nullptr, 0, 0},      // too few fields
        {"229 ok (|3||21|)", true, nullptr, 0, 0},  // unknown protocol
        {"229 ok (1112121)", true, nullptr, 0, 0},  // a digit as delimiter
        {"229 ok (|||6446", true, nullptr, 0, 0},   // cut short: the last field is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        PassiveOffer offer;
        offer.host = "unchanged";
        const bool parsed = ParsePassiveReply(c.reply, c.epsv, &offer);
        ASSERT_EQ(parsed, c.host != nullptr);
        if (!parsed) {
            EXPECT_EQ(offer.host, "unchanged");
            continue;
        }
        EXPECT_EQ(offer.host, c.host);
        EXPECT_EQ(offer.port, c.port);
        EXPECT_EQ(offer.protocol, c.protocol);
    }
}

TEST(PassiveReply, StrictHostSendsTheConnectionToTheControlServer) {
    struct Case {
        const char* host;
        int protocol;
        bool strict;
        const char* controlPeer;
        const char* target;  // nullptr: no target
    } cases[] = {
        // The reply names another machine: with StrictHost the control server is used.
        {"10.0.0.5", 0, true, "127.0.0.1", "127.0.0.1 2121"},
        {"10.0.0.5", 0, false, "127.0.0.1", "10.0.0.5 2121"},
        {"::2", 2, true, "::1", "::1 2121"},
        {"::2", 2, false, "::1", "::2 2121"},
        // An empty EPSV address always means the control server, in its own family.
        {"", 0, false, "::1", "::1 2121"},
        {"", 0, false, "127.0.0.1", "127.0.0.1 2121"},
        // Followed replies must carry a numeric address of the family they say.
        {"ftp.example", 0, false, "127.0.0.1", nullptr},
        {"127.0.0.1", 2, false, "::1", nullptr},
        {"::1", 1, false, "127.0.0.1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.strict ? " strict" : " followed"));
        PassiveOffer offer{c.host, 2121, c.protocol};
        sockaddr_storage target{};
        const bool formed = PassiveTarget(offer, c.strict, Address(c.controlPeer, 21), &target);
        ASSERT_EQ(formed, c.target != nullptr);
        if (formed) {
            EXPECT_EQ(Text(target), c.target);
        }
    }
}

TEST(ActiveCommand, PortAndEprtArguments) {
    struct Case {
        const char* local;
        USHORT port;
        bool eprt;
        const char* bindIp;
        const char* command;
    } cases[] = {
        {"127.0.0.1", 5002, false, "", "PORT 127,0,0,1,19,138"},
        {"127.0.0.1", 255, false, "", "PORT 127,0,0,1,0,255"},
        {"127.0.0.1", 65535, false, "", "PORT 127,0,0,1,255,255"},
        {"127.0.0.1", 2000, false, "10.1.1.1", "PORT 10,1,1,1,7,208"},
        {"127.0.0.1", 2000, false, "not an address", "PORT 127,0,0,1,7,208"},
        {"127.0.0.1", 2000, true, "", "EPRT |1|127.0.0.1|2000|"},
        {"::1", 2000, true, "", "EPRT |2|::1|2000|"},
        // PORT cannot carry an IPv6 address, and BindIP is an IPv4 address.
        {"::1", 2000, false, "10.1.1.1", "EPRT |2|::1|2000|"},
        {"fe80::1:0:0:2", 1, true, "", "EPRT |2|fe80::1:0:0:2|1|"},
        {"2001:db8:0:0:1:0:0:1", 1, true, "", "EPRT |2|2001:db8::1:0:0:1|1|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        sockaddr_storage local = Address(c.local, c.port);
        ApplyBindIP(&local, c.bindIp);
        EXPECT_EQ(ActiveCommand(local, c.eprt), c.command);
    }
    EXPECT_EQ(ActiveCommand(sockaddr_storage{}, false), "");
}

TEST(ActiveCommand, SameHostAcrossFamilies) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(SameHost(Address(c.a, 1), Address(c.b, 2)), c.same);
    }
    EXPECT_FALSE(SameHost(sockaddr_storage{}, sockaddr_storage{}));
}

TEST(ActivePort, CursorWalksTheRangeOnceAndMovesPastThePortTaken) {
    struct Case {
        LONG cursor, minPort, maxPort;
        std::set<int> busy;
        std::vector<int> tried;
        int result;
        LONG cursorAfter;
    } cases[] = {
        // Two busy ports are skipped; the cursor then stands past the range, so the next
        // transfer starts at its beginning again.
        {0, 5000, 5002, {5000, 5001}, {5000, 5001, 5002}, 5002, 5003},
        {5003, 5000, 5002, {}, {5000}, 5000, 5001},
        {5001, 5000, 5002, {}, {5001}, 5001, 5002},
        // The walk wraps at the end and stops when it is back where it started.
        {5002, 5000, 5002, {5002, 5000}, {5002, 5000, 5001}, 5001, 5002},
        {5001, 5000, 5002, {5000, 5001, 5002}, {5001, 5002, 5000}, -1, 5001},
        {0, 5000, 5000, {5000}, {5000}, -1, 5000},
        // A bound of 0 leaves the port to the system.
        {7, 0, 5002, {}, {0}, 0, 7},
        {7, 5000, 0, {0}, {0}, -1, 7},
        // A range that cannot hold a port tries nothing.
        {0, 5002, 5000, {}, {}, -1, 0},
        {0, 65535, 65536, {}, {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minPort) + ".." + std::to_string(c.maxPort) + " from " +
                     std::to_string(c.cursor));
        LONG cursor = c.cursor;
        std::vector<int> tried;
        const int result = ChooseActivePort(&cursor, c.minPort, c.maxPort, [&](USHORT port) {
            tried.push_back(port);
            return c.busy.count(port) == 0;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(cursor, c.cursorAfter);
    }
}

// A client on its own thread that connects to port from the given source address and reports
// whether the listener kept the connection (it sends "ok" to kept ones).
bool ConnectFrom(const char* source, const char* target, USHORT port) {
    const sockaddr_storage from = Address(source, 0);
    const sockaddr_storage to = Address(target, port);
    const int c = ::socket(from.ss_family, SOCK_STREAM, 0);
    bool kept = false;
    if (::bind(c, reinterpret_cast<const sockaddr*>(&from), AddressLength(from)) == 0 &&
        ::connect(c, reinterpret_cast<const sockaddr*>(&to), AddressLength(to)) == 0) {
        char reply[2];
        kept = ::recv(c, reply, 2, MSG_WAITALL) == 2;
    }
    ::close(c);
    return kept;
}

TEST(ActiveAccept, OnlyTheControlPeerMayConnect) {
    struct Case {
        const char* listen;
        const char* controlPeer;
        const char* intruder;  // connects first, from another address: turned away
        const char* intruderTarget;
        const char* peerTarget;  // then the control peer connects from its own address
    } cases[] = {
        {"0.0.0.0", "127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.1"},
        {"::", "::1", "::ffff:127.0.0.1", "::ffff:127.0.0.1", "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controlPeer);
        sockaddr_storage local = Address(c.listen, 0);
        const SOCKET listener = ws::socket(local.ss_family, SOCK_STREAM, 0);
        ASSERT_NE(listener, INVALID_SOCKET);
        ASSERT_EQ(ws::bind(listener, reinterpret_cast<sockaddr*>(&local), AddressLength(local)), 0);
        int length = sizeof(local);
        ASSERT_EQ(ws::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
        ASSERT_EQ(ws::listen(listener, 1), 0);
        const USHORT port = AddressPort(local);

        // The listener blocks here, so the accept waits for the control peer's connection;
        // the peer connects only once the intruder has been turned away.
        bool intruderKept = true, peerKept = false;
        std::thread clients([&] {
            intruderKept = ConnectFrom(c.intruder, c.intruderTarget, port);
            peerKept = ConnectFrom(c.controlPeer, c.peerTarget, port);
        });
        const sockaddr_storage peer = Address(c.controlPeer, 0);
        int refused = 0;
        const SOCKET accepted = AcceptFromPeer(listener, peer, &refused);
        sockaddr_storage from{};
        int fromLength = sizeof(from);
        if (accepted != INVALID_SOCKET) {
            ws::getpeername(accepted, reinterpret_cast<sockaddr*>(&from), &fromLength);
            ws::send(accepted, "ok", 2, 0);
        }
        clients.join();
        ASSERT_NE(accepted, INVALID_SOCKET);
        EXPECT_TRUE(SameHost(from, peer));
        EXPECT_EQ(refused, 1);
        EXPECT_FALSE(intruderKept);
        EXPECT_TRUE(peerKept);
        closesocket(accepted);
        closesocket(listener);
    }
}

}  // namespace
