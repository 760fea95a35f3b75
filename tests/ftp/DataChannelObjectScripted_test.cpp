// The data channel of the main object against servers that behave oddly, played by the
// scripted server: a passive reply naming another host or spread over several lines, a final reply
// ahead of the data, a data connection that ends before the server opens the transfer, a connection
// from a foreign host on the active-mode port, and replies that end the transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ftp/DataChannelPeers.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

using zev::transfer_test::ConnectScripted;
using zev::transfer_test::ScriptedLogon;

// Text lines, so the bytes travel as they are through the script.
std::string Lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of the file\n";
    return text;
}

struct Outcome {
    // Stays -1 when the logon fails, a value none of the tests expects, so a failed logon can't
    // pass for a finished transfer.
    LONG done = -1;
    std::string file;  // what the download wrote
    std::vector<std::string> commands;
};

// Logs on to the script, sets the session up, downloads "f" and returns what happened.
Outcome Download(const FtpScript& script, const std::function<void(ObjectSession&)>& setUp = {},
                 const std::function<void(ObjectSession&)>& check = {}) {
    ScriptedFtpServer server(script);
    ObjectSession s;
    Outcome run;
    if (ConnectScripted(s, server) != 0) return run;
    if (setUp) setUp(s);
    TempDir dir;
    const std::string local = (dir.path() / "f").string();
    run.done = s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(u"f")); });
    run.file = ReadFile(local);
    run.commands = server.Received();
    if (check) check(s);
    s.sink.action = nullptr;
    return run;
}

TEST(DataChannelObjectScripted, OddServersStillGiveTheWholeFile) {
    const std::string data = Lines(8000);  // about 170 KB: many reads
    const std::string size = "213 " + std::to_string(data.size());
    struct Case {
        const char* name;
        std::function<void(FtpScript&)> transfer;  // after TYPE I
        bool extended = false;                     // EPSV
    } cases[] = {
        {"the passive reply names another host: the connection goes to the control server",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size);
             s.Expect("PASV").Passive().Reply("227 Entering Passive Mode (127,0,0,3,{pasvport}).");
             s.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
         }},
        {"a multi-line 227 with the address on its last line",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size).Expect("PASV").Passive().Reply(
                 "227-listen socket created\n227 Entering Passive Mode ({pasv}).");
             s.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
         }},
        {"a multi-line 229 with the address on its last line",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size).Expect("EPSV").ExtendedPassive().Reply(
                 "229-listen socket created\n229 Entering Extended Passive Mode (|||{port}|)");
             s.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
         },
         true},
        {"226 comes with the 150, before any data (size known)",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size).Expect("PASV").Passive();
             s.Expect("RETR f").Reply("150 Here.\n226 Done.").SendData(data, "");
         }},
        {"226 comes with the 150, before any data (size unknown)",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("550 No size.").Expect("PASV").Passive();
             s.Expect("RETR f").Reply("150 Here.\n226 Done.").SendData(data, "");
         }},
        {"the data connection ends before the 150 (size known)",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size).Expect("EPSV").ExtendedPassive();
             s.Expect("RETR f").Reply("").SendData(data, "150 Late.\n226 Done.");
         },
         true},
        {"the data connection ends before the 150 (size unknown)",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("550 No size.").Expect("PASV").Passive();
             s.Expect("RETR f").Reply("").SendData(data, "150 Late.\n226 Done.");
         }},
        {"the 150 arrives in single bytes",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply(size).Expect("PASV").Passive();
             s.Expect("RETR f")
                 .Reply("150 Opening the data connection.")
                 .Split(1)
                 .SendData(data, "226 Done.");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedLogon();
        script.Expect("TYPE I").Reply("200 I.");
        c.transfer(script);
        const Outcome run =
            Download(script, [&](ObjectSession& s) { s.obj->UseIPv6 = c.extended; });
        EXPECT_EQ(run.done, 0);
        EXPECT_EQ(run.file.size(), data.size());
        EXPECT_TRUE(run.file == data);
    }
}

// A loopback port nothing listens on.
uint16_t ClosedPort() {
    // sin_port stays 0, so bind takes a free port and getsockname reads it back. The socket never
    // listens and is closed, so a connect to that port is refused as long as nothing else takes
    // it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

TEST(DataChannelObjectScripted, RepliesThatEndTheTransferGiveTheirCode) {
    const std::string data = Lines(100);
    const uint16_t closed = ClosedPort();
    // PASV sends a port as high byte and low byte: 40000 becomes 156,64, since 156 * 256 + 64 =
    // 40000.
    const std::string nowhere = "227 Entering Passive Mode (127,0,0,1," +
                                std::to_string(closed / 256) + "," + std::to_string(closed % 256) +
                                ").";
    struct Case {
        const char* name;
        std::function<void(FtpScript&)> transfer;
        // Where a server reply decides the result, this is 40000 plus the reply code, so 425 gives
        // 40425. 10061 is the Winsock number for a refused connection.
        LONG done;
    } cases[] = {
        {"PASV refused",
         [&](FtpScript& s) { s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply("502 No."); },
         40502},
        {"PASV reply without an address",
         [&](FtpScript& s) {
             // 227 is a success code, yet without an address there is nowhere to connect, so the
             // transfer ends with that same code as its error.
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply("227 Passive mode on.");
         },
         40227},
        {"PASV reply with an address byte out of range",
         [&](FtpScript& s) {
             // 300 doesn't fit in a byte. Cut to 8 bits it would turn into 44 and name a different
             // host, so the whole reply has to be rejected.
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply(
                 "227 Entering Passive Mode (127,0,0,300,4,1).");
         },
         40227},
        {"the data connection refused: the server's answer to RETR ends the transfer",
         [&](FtpScript& s) {
             // There is no Passive() step here, as the offered port must have no listener. RETR is
             // still sent after the refused connect, and its answer supplies the result.
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply(nowhere);
             s.Expect("RETR f").Reply("425 No data connection.");
         },
         40425},
        {"the data connection refused and the server claims success: the refusal stands",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply(nowhere);
             // With no data connection no byte can have arrived, so the 226 must not turn the
             // transfer into a success.
             s.Expect("RETR f").Reply("150 Here.\n226 Done.");
         },
         10061},
        {"RETR refused",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Passive();
             s.Expect("RETR f").Reply("550 No such file.");
         },
         40550},
        {"the transfer broken off after the data",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("550 No.").Expect("PASV").Passive();
             // All the data arrives and the connection closes normally; only the final reply tells
             // that the transfer failed. The client must wait for it before reporting the result.
             s.Expect("RETR f").Reply("150 Here.").SendData(data, "426 Connection closed.");
         },
         40426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedLogon();
        script.Expect("TYPE I").Reply("200 I.");
        c.transfer(script);
        EXPECT_EQ(Download(script).done, c.done);
    }
}

// Active mode: a connection from another host than the control connection's peer is refused;
// the server's own connection carries the file.
TEST(DataChannelObjectScripted, ActiveModeRefusesAForeignHost) {
    const std::string data = Lines(500);
    FtpScript script = ScriptedLogon();
    script.Expect("TYPE I").Reply("200 I.").Expect("SIZE f").Reply("213 " +
                                                                   std::to_string(data.size()));
    // The client picks the port, so the script can match only the start of the command.
    script.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
    script.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
    // Also serves as the flag that the second host hasn't connected yet, which limits the action
    // below to one connection.
    int intruder = -1;
    const Outcome run = Download(
        script,
        [&](ObjectSession& s) {
            s.itf->put_Passive(VARIANT_FALSE);
            // When the PORT reply comes, and before RETR goes out, another host connects to the
            // port and offers its own bytes.
            s.sink.action = [&](DISPID id, DISPPARAMS*) {
                if (id != Ev::FTPReply || intruder >= 0) return;
                // The first text of a reply event is the command being answered, which is how the
                // address offered in PORT is learned here.
                const std::u16string command = s.Last(Ev::FTPReply).texts.at(0);
                if (command.rfind(u"PORT ", 0) != 0) return;
                unsigned h1, h2, h3, h4, p1, p2;
                // Skips the five characters of "PORT ". The rest is digits and commas, so
                // narrowing each UTF-16 unit to a char loses nothing.
                const std::string text(command.begin() + 5, command.end());
                ASSERT_EQ(
                    std::sscanf(text.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2),
                    6);
                intruder = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
                ASSERT_EQ(::bind(intruder, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
                inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                // The kernel completes the handshake from the listen queue, so success here
                // doesn't mean the client took the connection. The refusal shows in
                // RefusedDataConnections instead.
                ASSERT_EQ(::connect(intruder, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
                ASSERT_EQ(::send(intruder, "not the file\n", 13, 0), 13);
            };
        },
        [](ObjectSession& s) { EXPECT_EQ(s.obj->RefusedDataConnections, 1); });
    // A value of -1 would mean no foreign connection was ever tried. The socket stays open through
    // the whole transfer, so its presence can't be missed by an early close.
    EXPECT_GE(intruder, 0);
    if (intruder >= 0) ::close(intruder);
    EXPECT_EQ(run.done, 0);
    EXPECT_TRUE(run.file == data);
}

}  // namespace

namespace {

std::string Deflate(const std::string& bytes) {
    // compress2 reads length as the room in the buffer and overwrites it with the bytes used.
    // compressBound gives the worst case, and the resize below cuts off the unused tail.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 6);
    out.resize(length);
    return out;
}

// Puts a CR before each LF, so "a\nb\n" becomes "a\r\nb\r\n". Input that already has CRLF would
// get a second CR; Lines has none.
std::string WithCrLf(const std::string& lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A listing whose final reply comes first and whose bytes come in small pieces: ListItems
// carries only complete lines, together every line once; ListItem holds every byte.
TEST(DataChannelObjectScripted, ListingLinesAcrossPiecesAndAnEarlyFinalReply) {
    const std::string listing = Lines(300);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "MODE Z" : "plain");
        FtpScript s = ScriptedLogon(compressed ? "MODE Z" : "");
        s.Expect("TYPE A").Reply("200 A.");
        if (compressed) {
            s.Expect("MODE Z").Reply("200 Z.");
            s.Expect("OPTS MODE Z LEVEL 6").Reply("200 Level.");
        }
        s.Expect("CWD /").Reply("250 Ok.").Expect("PASV").Passive();
        s.Expect("LIST -al").Reply("150 Here.\n226 Done.");
        // Pieces a little apart, so that the reads split lines.
        s.SendData(compressed ? Deflate(listing) : listing, "")
            .SplitData(compressed ? 97 : 997, std::chrono::milliseconds(20));
        ScriptedFtpServer server(s);
        ObjectSession o;
        ASSERT_EQ(ConnectScripted(o, server), 0);
        ASSERT_EQ(o.RunToDone([&] { return o.itf->ListDir(Arg()); }), 0)
            << testing::PrintToString(server.Received());
        std::u16string events;
        for (const RecordedCall& c : o.All(Ev::ListItems)) {
            ASSERT_FALSE(c.texts.empty());
            EXPECT_TRUE(c.texts[0].ends_with(u"\r\n"));
            events += c.texts[0];
        }
        EXPECT_GT(o.Count(Ev::ListItems), 1u);
        EXPECT_TRUE(events == Wide(WithCrLf(listing)));
        CComBSTR text;
        ASSERT_EQ(o.itf->get_ListItem(&text), S_OK);
        EXPECT_TRUE(std::u16string(text.View()) == Wide(listing));
    }
}

}  // namespace

namespace {

// A port of three free ones in a row, the first held by a listener of the test.
struct BusyRange {
    BusyRange() {
        // Gives up after 50 tries and leaves first at 0, which the user of the struct has to
        // check.
        for (int attempt = 0; attempt < 50 && first == 0; ++attempt) {
            const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
            socklen_t length = sizeof a;
            ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
            const uint16_t p = ntohs(a.sin_port);
            ::listen(probe, 1);
            // The limit keeps p + 2 within 16 bits. The probe still holds p while its neighbours
            // are tried, so for p = 40000 the ports 40001 and 40002 must both be free.
            if (p < 65000 && Free(p + 1) && Free(p + 2)) {
                first = p;
                holder = probe;
            } else {
                ::close(probe);
            }
        }
    }
    ~BusyRange() {
        if (holder >= 0) ::close(holder);
    }
    // Being able to bind is the test; the port is given back at once and isn't reserved for the
    // caller.
    static bool Free(uint16_t port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    uint16_t first = 0;
    // -1 means no socket is owned, so the destructor has nothing to close.
    int holder = -1;
};

std::string PortArgument(const std::string& host, uint16_t port) {
    std::string text = host;
    std::replace(text.begin(), text.end(), '.', ',');
    return "PORT " + text + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

// Active mode: the port range skips a busy port and fails cleanly when every port is busy;
// BindIP names the address PORT offers.
TEST(DataChannelObjectScripted, ActivePortRangeAndBindIp) {
    BusyRange range;
    ASSERT_NE(range.first, 0);
    const uint16_t p = range.first;
    const std::string data = Lines(50);
    struct Case {
        const char* name;
        LONG minPort, maxPort;
        const char* bindIp;
        std::string port;  // the PORT command expected; empty: none is sent
        LONG done;
    } cases[] = {
        {"the busy first port is skipped", p, p + 2, "", PortArgument("127.0.0.1", p + 1), 0},
        {"every port of the range busy", p, p, "", "", 30053},
        {"BindIP names the address", 0, 0, "127.0.0.2", "PORT 127,0,0,2,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = ScriptedLogon();
        script.Expect("TYPE I").Reply("200 I.").Expect("SIZE f").Reply("550 No.");
        script.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
        script.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
        const Outcome run = Download(script, [&](ObjectSession& s) {
            s.itf->put_Passive(VARIANT_FALSE);
            s.itf->put_MinDataPort(c.minPort);
            s.itf->put_MaxDataPort(c.maxPort);
            s.itf->put_BindIP(CComBSTR(Wide(c.bindIp)));
        });
        EXPECT_EQ(run.done, c.done);
        std::string sent;
        for (const std::string& command : run.commands)
            if (command.rfind("PORT ", 0) == 0) sent = command;
        if (c.port.empty())
            EXPECT_EQ(sent, "");
        else
            EXPECT_EQ(sent.substr(0, c.port.size()), c.port);
        if (c.done == 0) {
            EXPECT_TRUE(run.file == data);
        }
    }
}

}  // namespace

namespace {

// The final reply comes first and the server keeps the data connection open after the last
// byte: once every byte SIZE announced is in, the transfer ends and this side closes.
TEST(DataChannelObjectScripted, ServerKeepsTheDataConnectionOpen) {
    struct Case {
        const char* name;
        // The bytes the server sends; file below is what must end up on disk, which differs in
        // ASCII mode.
        std::string wire;
        bool ascii;
        std::string file;
    } cases[] = {
        {"binary", Lines(3000), false, Lines(3000)},
        // The line end that might still be coming is held back, and written at the close.
        {"ASCII ending in a CR", "one\ntwo\r", true, "one\r\ntwo\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data_test::DataServer keeper("127.0.0.1", [&](int connection, const sockaddr_storage&) {
            // A slow server: its data comes well after its final reply.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::send(connection, c.wire.data(), c.wire.size(), 0);
            char byte;
            // Blocks until this side closes, when recv returns 0. A client that waited for the
            // server to close first would leave both ends waiting.
            while (::recv(connection, &byte, 1, 0) > 0) {
            }
        });
        const uint16_t port = AddressPort(keeper.address());
        FtpScript script = ScriptedLogon();
        script.Expect(c.ascii ? "TYPE A" : "TYPE I").Reply("200 Type.");
        // The announced size counts bytes on the wire. In the ASCII case that is 8, while the
        // written file has 9 because the LF becomes CRLF, so the end must be judged by bytes
        // received and not by bytes written.
        script.Expect("SIZE f").Reply("213 " + std::to_string(c.wire.size()));
        // The data port belongs to keeper and not to the scripted server, so the reply is written
        // out by hand instead of using Passive().
        script.Expect("PASV").Reply("227 Entering Passive Mode (127,0,0,1," +
                                    std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                    ").");
        script.Expect("RETR f").Reply("150 Here.\n226 Done.");
        const Outcome run = Download(
            script, [&](ObjectSession& s) { s.itf->put_TransferMode(c.ascii ? AscII : Binary); });
        EXPECT_EQ(run.done, 0);
        EXPECT_TRUE(run.file == c.file) << run.file;
    }
}

}  // namespace

namespace {

// PasvPort: the data connection comes from that local port; when the server offers the same
// port again, the next one comes from a port the system picks (the old pair may still be in
// TIME_WAIT).
TEST(DataChannelObjectScripted, PasvPortBindsTheLocalPortOncePerServerPort) {
    const std::string data = Lines(20);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listener, 4);
    const uint16_t port = ntohs(address.sin_port);
    std::vector<uint16_t> peers;
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int c = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
            if (c < 0) return;
            peers.push_back(ntohs(peer.sin_port));
            ::send(c, data.data(), data.size(), 0);
            ::close(c);
        }
    });
    const uint16_t local = ClosedPort();
    const std::string offer = "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                              "," + std::to_string(port % 256) + ").";
    FtpScript script = ScriptedLogon();
    for (int i = 0; i < 2; ++i) {
        script.Expect("TYPE I")
            .Reply("200 I.")
            .Expect("SIZE f")
            .Reply("550 No.")
            .Expect("PASV")
            .Reply(offer);
        script.Expect("RETR f").Reply("150 Here.\n226 Done.");
    }
    ScriptedFtpServer control(script);
    ObjectSession s;
    ASSERT_EQ(ConnectScripted(s, control), 0);
    ASSERT_EQ(s.itf->put_PasvPort(local), S_OK);
    TempDir dir;
    for (int i = 0; i < 2; ++i) {
        const std::string target = (dir.path() / ("f" + std::to_string(i))).string();
        EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(target)), Arg(u"f")); }), 0);
        EXPECT_TRUE(ReadFile(target) == data);
    }
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0], local);
    EXPECT_NE(peers[1], local);
}

}  // namespace

namespace {

// With DebugFile set, the data channel says what it does.
TEST(DataChannelObjectScripted, DebugLogNamesTheDataConnections) {
    const std::string data = Lines(40);
    FtpScript script = ScriptedLogon();
    script.Expect("TYPE I").Reply("200 I.").Expect("SIZE f").Reply("550 No.");
    script.Expect("PASV").Passive().Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
    script.Expect("TYPE I").Reply("200 I.").Expect("SIZE f").Reply("550 No.");
    script.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
    script.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
    ScriptedFtpServer server(script);
    TempDir dir;
    const std::string log = (dir.path() / "debug.log").string();
    ObjectSession s;
    ASSERT_EQ(s.itf->put_DebugFile(CComBSTR(Wide(log))), S_OK);
    ASSERT_EQ(ConnectScripted(s, server), 0);
    const std::string target = (dir.path() / "f").string();
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(target)), Arg(u"f")); }), 0);
    s.itf->put_Passive(VARIANT_FALSE);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(target)), Arg(u"f")); }), 0);
    const std::string text = ReadFile(log);
    for (const char* line : {"New data socket created, id=",
                             "Data socket (stricthost substitution) connecting to "
                             "127.0.0.1 ",
                             "Data socket listening in on port "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Peer-Pass-1"), std::string::npos);
}

}  // namespace
