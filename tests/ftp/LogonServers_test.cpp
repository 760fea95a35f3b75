// The logon against real servers and the scripted one, over a plain loopback connection.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/Otp.h"
#include "tests/ftp/LogonFixture.h"
#include "tests/harness/harness.h"

namespace {

using zev::harness::FtpScript;
using zev::harness::FtpServer;
using zev::harness::FtpServerOptions;
using zev::harness::ScriptedFtpServer;
using zev::test::LogonHarness;
using zev::test::Narrow;
using Lines = std::vector<std::string>;

// One row of the real-server table. The row holds a factory, not a running server, so the test
// loop creates a server when it reaches the row and destroys it at the end of that pass.
struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> make;
    bool anonymous;  // the server takes anonymous logons
    bool utf8;       // its FEAT announces UTF8
};

// Builds a callable that constructs the server when called. kServers is initialised before main,
// so constructing servers in the table itself would run them ahead of the tests. The return type
// erases Server, which lets unlike server classes share one array.
template <typename Server>
std::function<std::unique_ptr<FtpServer>()> Make() {
    return [] { return std::make_unique<Server>(FtpServerOptions{}); };
}

const ServerCase kServers[] = {
    {"vsftpd", Make<zev::harness::Vsftpd>(), true, false},  // UTF8 only with utf8_filesystem
    {"proftpd", Make<zev::harness::Proftpd>(), true, true},
    {"pure-ftpd", Make<zev::harness::PureFtpd>(), false, true},
};

TEST(LogonServers, LocalUserAnonymousAndWrongPassword) {
    for (const ServerCase& c : kServers) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FtpServer> server = c.make();

        LogonHarness user;
        // Widens the name char by char into UTF-16 units, which is exact for ASCII names.
        user.login = CComBSTR(std::u16string(server->user().begin(), server->user().end()).c_str());
        user.password = server->password();
        user.LogOnTo(server->port());
        // The checks below index connected[0], so an empty list has to end the test here; the
        // commands sent so far are printed to show where the logon stopped.
        ASSERT_EQ(user.connected.size(), 1u) << user.control.sent;
        EXPECT_EQ(user.connected[0].code, 0) << user.connected[0].text;
        EXPECT_TRUE(user.completed);
        const Lines commands = user.Commands();
        // The shortest expected run is USER, PASS, FEAT, PWD. commands[1] carries the password
        // step and is not compared. PWD is looked up with back() because a server that announces
        // UTF8 can draw an extra command between FEAT and PWD, which moves PWD off index 3.
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[0], "USER " + server->user());
        EXPECT_EQ(commands[2], "FEAT");
        EXPECT_EQ(commands.back(), "PWD");
        EXPECT_FALSE(Narrow(user.startDirectory).empty());
        EXPECT_EQ(user.control.utf8Encoding, c.utf8 ? TRUE : FALSE);
        EXPECT_NE(Narrow(user.greetingText), "");

        if (c.anonymous) {
            LogonHarness anonymous;
            anonymous.login = CComBSTR(u"anonymous");
            anonymous.password = "guest@example.test";
            anonymous.LogOnTo(server->port());
            ASSERT_EQ(anonymous.connected.size(), 1u);
            EXPECT_EQ(anonymous.connected[0].code, 0) << anonymous.connected[0].text;
        }

        // Same user name as the first logon, so the password is the one thing that differs and the
        // refusal must come from the PASS step.
        LogonHarness wrong;
        wrong.login = user.login;
        wrong.password = "not-the-password";
        wrong.LogOnTo(server->port());
        ASSERT_EQ(wrong.connected.size(), 1u);
        EXPECT_EQ(wrong.connected[0].code, 30016);
        // The server's own words, not the table's.
        EXPECT_NE(wrong.connected[0].text, "Invalid username or password reported by server.");
        // Needed beside the check above, which an empty text would also pass.
        EXPECT_FALSE(wrong.connected[0].text.empty());
        EXPECT_EQ(wrong.disconnected, 1);
    }
}

TEST(LogonServers, PureFtpdMultiLineGreeting) {
    zev::harness::PureFtpd server{FtpServerOptions{}};
    LogonHarness h;
    h.login = CComBSTR(std::u16string(server.user().begin(), server.user().end()).c_str());
    h.password = server.password();
    h.LogOnTo(server.port());
    ASSERT_EQ(h.connected.size(), 1u);
    EXPECT_EQ(h.connected[0].code, 0);
    const std::string greeting = Narrow(h.greetingText);
    // The search matches only when the stored greeting goes past its first line and keeps the line
    // break and code of a later one. A single-line greeting has no such match.
    EXPECT_NE(greeting.find("\r\n220"), std::string::npos) << greeting;
}

// One scripted conversation. script fills in the server's side, setup adjusts the client before it
// connects and may be null.
struct ScriptCase {
    const char* name;
    std::function<void(FtpScript&)> script;
    std::function<void(LogonHarness&)> setup;
    Lines commands;  // what the server must have received
    // 0 for a logon that succeeds. The refused USER row expects 40530, which is 40000 plus the
    // reply code 530.
    LONG code;
};

// Computes the expected response with ComputeOtpResponse instead of spelling it out, so a case
// names just its challenge. The password must equal the one the logon uses.
std::string OtpPass(const char* challenge) {
    char words[kOtpResponseSize];
    EXPECT_EQ(ComputeOtpResponse(challenge, "Peer-Pass-1", words), 0u);
    return std::string("PASS ") + words;
}

// The end of a logon whose server announces no features.
void FeatAndPwd(FtpScript& s) {
    // With FEAT refused there are no features to act on, so PWD has to follow directly, with no
    // OPTS or CLNT in between.
    s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
}

TEST(LogonServers, ScriptedServerSequences) {
    const ScriptCase cases[] = {
        {"greeting byte by byte, garbage line, account demanded",
         [](FtpScript& s) {
             // The middle line has no reply code and the greeting ends at "220 Ready", so USER may
             // not go out before that line is complete, even when the bytes trickle in.
             s.Send("220-Scripted\r\nnot a reply line\r\n220 Ready")
                 .Split(1)
                 .Expect("USER peertest")
                 .Reply("331 Password.")
                 .Expect("PASS Peer-Pass-1")
                 .Reply("332 Account?")
                 .Expect("ACCT acct-7")
                 .Reply("230 In.")
                 .Expect("FEAT")
                 .Reply("211-Features\r\n MDTM\r\n211 End")
                 .Split(3)
                 .Expect("PWD")
                 .Reply("257 \"/srv\" here.");
         },
         [](LogonHarness& h) { h.account = CComBSTR(u"acct-7"); },
         {"USER peertest", "PASS Peer-Pass-1", "ACCT acct-7", "FEAT", "PWD"},
         0},
        {"garbage line between replies",
         [](FtpScript& s) {
             // Raw carries its own line ends, which puts the stray line directly ahead of the 331.
             // The logon must pass over it and still answer the 331 with PASS.
             s.Send("220 Ready")
                 .Expect("USER peertest")
                 .Raw("\tstray\r\n331 Password.\r\n")
                 .Expect("PASS Peer-Pass-1")
                 .Reply("230 In.");
             FeatAndPwd(s);
         },
         nullptr,
         {"USER peertest", "PASS Peer-Pass-1", "FEAT", "PWD"},
         0},
        {"one-time password challenge",
         [](FtpScript& s) {
             // The challenge sits in the middle of a sentence; the words around it must not reach
             // the response, and the plain password must not be sent.
             s.Send("220 Ready")
                 .Expect("USER peertest")
                 .Reply("331 Response to otp-md5 499 ke1234 required.")
                 .Expect(OtpPass("otp-md5 499 ke1234"))
                 .Reply("230 In.");
             FeatAndPwd(s);
         },
         nullptr,
         {"USER peertest", OtpPass("otp-md5 499 ke1234"), "FEAT", "PWD"},
         0},
        {"USER refused with 530",
         [](FtpScript& s) { s.Send("220 Ready").Expect("USER peertest").Reply("530 Go away."); },
         nullptr,
         {"USER peertest"},
         40530},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        // The script is filled in before the server is constructed from it.
        c.script(script);
        ScriptedFtpServer server(script);
        LogonHarness h;
        if (c.setup) c.setup(h);
        h.LogOnTo(server.port());
        ASSERT_EQ(h.connected.size(), 1u);
        EXPECT_EQ(h.connected[0].code, c.code) << h.connected[0].text;
        // Compares what arrived at the server, not what the client recorded as sent, and passes
        // the expected count so that the call knows how many commands to wait for.
        EXPECT_EQ(server.WaitReceived(c.commands.size()), c.commands);
    }
}

}  // namespace
