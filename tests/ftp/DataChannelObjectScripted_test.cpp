// The data channel of the main object against servers that behave oddly, played by the
// scripted server: a passive reply naming another host, a final reply ahead of the data, a
// data connection that ends before the server opens the transfer, a connection from a
// foreign host on the active-mode port, and replies that end the transfer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/ftp/ObjectSession.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

// The logon of a server without features.
FtpScript Logon() {
    FtpScript s;
    s.Send("220 Scripted.").Expect("USER peertest").Reply("331 Password.");
    s.Expect("PASS Peer-Pass-1").Reply("230 In.");
    s.Expect("FEAT").Reply("500 No.");
    s.Expect("PWD").Reply("257 \"/\"");
    return s;
}

// Text lines, so the bytes travel as they are through the script.
std::string Lines(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "line " + std::to_string(i) + " of the file\n";
    return text;
}

struct Outcome {
    LONG done = -1;
    std::string file;  // what the download wrote
    std::vector<std::string> commands;
};

// Logs on to the script, sets the session up, downloads "f" and returns what happened.
Outcome Download(const FtpScript& script, const std::function<void(ObjectSession&)>& setUp = {},
             const std::function<void(ObjectSession&)>& check = {}) {
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    Outcome run;
    if (s.ConnectAndWait(server.host(), server.port()) != 0) return run;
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
             s.Expect("RETR f").Reply("150 Opening the data connection.").Split(1).SendData(
                 data, "226 Done.");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = Logon();
        script.Expect("TYPE I").Reply("200 I.");
        c.transfer(script);
        const Outcome run = Download(script, [&](ObjectSession& s) { s.obj->UseIPv6 = c.extended; });
        EXPECT_EQ(run.done, 0);
        EXPECT_EQ(run.file.size(), data.size());
        EXPECT_TRUE(run.file == data);
    }
}

TEST(DataChannelObjectScripted, RepliesThatEndTheTransferGiveTheirCode) {
    const std::string data = Lines(100);
    struct Case {
        const char* name;
        std::function<void(FtpScript&)> transfer;
        LONG done;
    } cases[] = {
        {"PASV refused",
         [&](FtpScript& s) { s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply("502 No."); },
         40502},
        {"PASV reply without an address",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply("227 Passive mode on.");
         },
         40227},
        {"PASV reply with an address byte out of range",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Reply(
                 "227 Entering Passive Mode (127,0,0,300,4,1).");
         },
         40227},
        {"RETR refused",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("213 5").Expect("PASV").Passive();
             s.Expect("RETR f").Reply("550 No such file.");
         },
         40550},
        {"the transfer broken off after the data",
         [&](FtpScript& s) {
             s.Expect("SIZE f").Reply("550 No.").Expect("PASV").Passive();
             s.Expect("RETR f").Reply("150 Here.").SendData(data, "426 Connection closed.");
         },
         40426},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script = Logon();
        script.Expect("TYPE I").Reply("200 I.");
        c.transfer(script);
        EXPECT_EQ(Download(script).done, c.done);
    }
}

// Active mode: a connection from another host than the control connection's peer is refused;
// the server's own connection carries the file.
TEST(DataChannelObjectScripted, ActiveModeRefusesAForeignHost) {
    const std::string data = Lines(500);
    FtpScript script = Logon();
    script.Expect("TYPE I").Reply("200 I.").Expect("SIZE f").Reply("213 " +
                                                                    std::to_string(data.size()));
    script.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
    script.Expect("RETR f").Reply("150 Here.").SendData(data, "226 Done.");
    int intruder = -1;
    const Outcome run = Download(script, [&](ObjectSession& s) {
        s.itf->put_Passive(VARIANT_FALSE);
        // When the PORT reply comes, and before RETR goes out, another host connects to the
        // port and offers its own bytes.
        s.sink.action = [&](DISPID id, DISPPARAMS*) {
            if (id != Ev::FTPReply || intruder >= 0) return;
            const std::u16string command = s.Last(Ev::FTPReply).texts.at(0);
            if (command.rfind(u"PORT ", 0) != 0) return;
            unsigned h1, h2, h3, h4, p1, p2;
            const std::string text(command.begin() + 5, command.end());
            ASSERT_EQ(std::sscanf(text.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2),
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
            ASSERT_EQ(::connect(intruder, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            ASSERT_EQ(::send(intruder, "not the file\n", 13, 0), 13);
        };
    }, [](ObjectSession& s) { EXPECT_EQ(s.obj->RefusedDataConnections, 1); });
    EXPECT_GE(intruder, 0);
    if (intruder >= 0) ::close(intruder);
    EXPECT_EQ(run.done, 0);
    EXPECT_TRUE(run.file == data);
}

}  // namespace
