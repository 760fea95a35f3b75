// The scripted FTP server plays its script byte for byte and records exactly what it got.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace zev::harness {
namespace {

using Lines = std::vector<std::string>;

// The extra options go in before the URL. The 30 second limit ends curl with an error if a script
// leaves it waiting, so the test fails instead of hanging.
std::vector<std::string> CurlArgs(const ScriptedFtpServer& server, const std::string& path,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/curl",       "--silent", "--show-error",
                                     "--max-time",          "30",       "--user",
                                     "peertest:Peer-Pass-1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("ftp://127.0.0.1:" + std::to_string(server.port()) + path);
    return argv;
}

// Returns the same script, so a test can chain its own steps on. These steps account for the first
// three recorded commands, USER, PASS and PWD, which the tests below count on for their indexes.
FtpScript& LogIn(FtpScript& s) {
    // A greeting in single bytes and a late login reply: the client must wait for both.
    return s.Send("220-Scripted server.\n220 Ready.")
        .Split(1)
        .Expect("USER peertest")
        .Reply("331 Password please.")
        .Expect("PASS Peer-Pass-1")
        .Reply("230 Logged in.")
        .Delay(50ms)
        .Expect("PWD")
        .Reply("257 \"/\" is the current directory.");
}

// The size in the 213 reply has to agree with the data: "hello\n" is 6 bytes.
TEST(ScriptedFtpServerTest, PlaysPassiveDownloadAndRecordsTheSequence) {
    FtpScript script;
    LogIn(script)
        .Expect("EPSV")
        .ExtendedPassive()
        .Expect("TYPE I")
        .Reply("200 Binary.")
        .Expect("SIZE a.txt")
        .Reply("213 6")
        .Expect("RETR a.txt")
        .Reply("150 Here it comes.")
        .SendData("hello\n", "226 Done.");
    ScriptedFtpServer server(script);

    auto result = RunCommand(CurlArgs(server, "/a.txt"));
    ASSERT_EQ(result.exit_code, 0) << result.err << server.Logs();
    EXPECT_EQ(result.out, "hello\n");
    // Three login commands, four scripted ones and QUIT make 8. QUIT has no step in the script but
    // is recorded all the same. Waiting matters here because curl may have exited before the
    // server has written the last line.
    EXPECT_EQ(server.WaitReceived(8), (Lines{"USER peertest", "PASS Peer-Pass-1", "PWD", "EPSV",
                                             "TYPE I", "SIZE a.txt", "RETR a.txt", "QUIT"}));
}

TEST(ScriptedFtpServerTest, TakesUploadsOverPasvAndActive) {
    struct Case {
        std::vector<std::string> curl;
        std::string open_command;
    };
    // The curl options leave a single way to open the data connection in each case, so the script
    // can name the command to expect.
    for (const Case& c : {Case{{"--disable-epsv"}, "PASV"},
                          Case{{"--ftp-port", "127.0.0.1", "--disable-eprt"}, "PORT"}}) {
        SCOPED_TRACE(c.open_command);
        FtpScript script;
        // Prefix, because PORT is followed by an address and a port that curl picks at run time.
        LogIn(script).Expect(c.open_command, FtpScript::Match::Prefix);
        if (c.open_command == "PASV")
            script.Passive();
        else
            script.Reply("200 PORT fine.").Active();
        script.Expect("TYPE I")
            .Reply("200 Binary.")
            .Expect("STOR up.txt")
            .Reply("150 Send it.")
            .ReceiveData("up", "226 Stored.");
        ScriptedFtpServer server(script);
        TempDir local;
        auto file = local.Write("up.txt", "uploaded bytes\n");
        auto args = c.curl;
        args.insert(args.end(), {"--upload-file", file.string()});
        auto result = RunCommand(CurlArgs(server, "/up.txt", args));
        ASSERT_EQ(result.exit_code, 0) << result.err << server.Logs();
        auto got = server.WaitReceived(7);
        ASSERT_EQ(got.size(), 7u) << server.Logs();
        EXPECT_EQ(got[3].substr(0, 4), c.open_command);
        EXPECT_EQ(got[5], "STOR up.txt");
        EXPECT_EQ(got[6], "QUIT");
        EXPECT_EQ(server.Upload("up"), "uploaded bytes\n");
    }
}

TEST(ScriptedFtpServerTest, RecordsOddBytesAndAnswersUnexpectedCommands) {
    FtpScript script;
    script.Send("220 Ready.")
        .Expect("USER peertest")
        .Raw("331 exact\r\n")
        .Unexpected("530 Not that.");
    ScriptedFtpServer server(script);
    RawConnection client(server.port());
    EXPECT_EQ(client.ReadReply(), "220 Ready.\r\n");
    client.Send("USER other\r\n");
    EXPECT_EQ(client.ReadReply(), "530 Not that.\r\n");
    // The refused command did not use up the step, so the script still waits for this one and
    // answers it.
    client.Send("USER peertest\r\n");
    EXPECT_EQ(client.ReadReply(), "331 exact\r\n");
    // No steps are left, and the Unexpected text still answers. The line ends in a bare \n, which
    // is recorded as \x0a because only CRLF is cut. The backslash is written as \x5c, so it cannot
    // be mistaken for the start of an escape.
    client.Send("NOOP\xff\\\n");
    EXPECT_EQ(client.ReadReply(), "530 Not that.\r\n");
    EXPECT_EQ(server.WaitReceived(3),
              (Lines{"USER other", "USER peertest", "NOOP\\xff\\x5c\\x0a"}));
}

TEST(ScriptedFtpServerTest, EachConnectionPlaysItsOwnSession) {
    FtpScript script;
    script.Send("421 Busy, come back.").Close().NextSession().Send("220 Now ready.");
    ScriptedFtpServer server(script);
    {
        RawConnection first(server.port());
        EXPECT_EQ(first.ReadReply(), "421 Busy, come back.\r\n");
        EXPECT_EQ(first.ReadReply(), "");  // closed
    }
    RawConnection second(server.port());
    EXPECT_EQ(second.ReadReply(), "220 Now ready.\r\n");
    // The script has no step for QUIT; the server answers it with a goodbye of its own.
    second.Send("QUIT\r\n");
    EXPECT_EQ(second.ReadReply(), "221 Goodbye.\r\n");
}

TEST(ScriptedFtpServerTest, ResetsADataConnectionThatSpeaksBeforeItsCommand) {
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "bytes before RETR" : "RETR first");
        FtpScript script;
        script.ResetEarlyData().Send("220 Ready.").Expect("PASV").Passive();
        script.Expect("RETR f").Reply("150 Here.").SendData("abc", "226 Done.");
        ScriptedFtpServer server(script);
        RawConnection control(server.port());
        EXPECT_EQ(control.ReadReply(), "220 Ready.\r\n");
        control.Send("PASV\r\n");
        RawConnection data(PassivePort(control.ReadReply()));
        if (early) {
            data.Send("hello");
            // The early bytes must be on record before RETR goes out. The two travel on separate
            // connections, so without this wait RETR could arrive first and the bytes would no
            // longer be early.
            EXPECT_EQ(server.WaitReceived(2), (Lines{"PASV", "\\x00early data"}));
            control.Send("RETR f\r\n");
            EXPECT_EQ(control.ReadReply(), "425 Can't open data connection.\r\n");
            EXPECT_EQ(data.ReadReply(), "");  // reset
            EXPECT_EQ(server.Received(), (Lines{"PASV", "\\x00early data", "RETR f"}));
        } else {
            control.Send("RETR f\r\n");
            // The same race the other way round: once RETR is on record, bytes on the data
            // connection no longer count as early and the transfer runs as scripted.
            EXPECT_EQ(server.WaitReceived(2), (Lines{"PASV", "RETR f"}));
            data.Send("hello");
            EXPECT_EQ(control.ReadReply(), "150 Here.\r\n");
            EXPECT_EQ(data.ReadReply(), "abc");
            EXPECT_EQ(control.ReadReply(), "226 Done.\r\n");
            EXPECT_EQ(server.Received(), (Lines{"PASV", "RETR f"}));
        }
    }
}

TEST(ScriptedFtpServerTest, HoldsTheReplyUntilTheDataConnectionIsUp) {
    for (const bool connects : {true, false}) {
        SCOPED_TRACE(connects ? "the client connects" : "it never does");
        FtpScript script;
        script.Send("220 Ready.").Expect("PASV").Passive();
        script.Expect("RETR f").Reply("150 Here.").HoldForData(500ms).SendData("abc", "226 Done.");
        ScriptedFtpServer server(script);
        RawConnection control(server.port());
        EXPECT_EQ(control.ReadReply(), "220 Ready.\r\n");
        control.Send("PASV\r\n");
        const uint16_t port = PassivePort(control.ReadReply());
        control.Send("RETR f\r\n");
        if (connects) {
            // The data connection is opened only after RETR has arrived. Opened sooner, it would
            // let the 150 through at once and the test would not show that the reply waits.
            EXPECT_EQ(server.WaitReceived(2), (Lines{"PASV", "RETR f"}));
            RawConnection data(port);
            EXPECT_EQ(control.ReadReply(), "150 Here.\r\n");
            EXPECT_EQ(data.ReadReply(), "abc");
            EXPECT_EQ(control.ReadReply(), "226 Done.\r\n");
        } else {
            // Nobody connects to the passive port, so this reply comes once the 500 ms limit is
            // over, in place of the 150.
            EXPECT_EQ(control.ReadReply(), "425 Can't open data connection.\r\n");
            const Lines got = server.WaitReceived(3);
            ASSERT_EQ(got.size(), 3u);
            // rfind with position 0 matches only at the start of the line. The text after the
            // prefix is left open and printed on failure.
            EXPECT_EQ(got[2].rfind("\\x00held reply: ", 0), 0u) << got[2];
        }
    }
}

TEST(ScriptedFtpServerTest, HoldsAReplyUntilTheTestReleasesIt) {
    FtpScript script;
    script.Send("220 Ready.").Expect("NOOP").Reply("200 Held.").HoldReply("noop");
    script.Expect("PWD").Reply("257 \"/\"");
    ScriptedFtpServer server(script);
    RawConnection control(server.port());
    EXPECT_EQ(control.ReadReply(), "220 Ready.\r\n");
    // Both commands go out in one write, so PWD is already on its way while the NOOP reply is
    // held. The record is expected to show NOOP alone, as the server does not go on to the next
    // command before it has replied.
    control.Send("NOOP\r\nPWD\r\n");
    EXPECT_EQ(server.WaitReceived(1), (Lines{"NOOP"}));
    const auto start = std::chrono::steady_clock::now();
    std::thread release([&] {
        std::this_thread::sleep_for(300ms);
        server.Release("noop");
    });
    EXPECT_EQ(control.ReadReply(), "200 Held.\r\n");
    // The clock starts before the thread does, so the reply should take at least 300 ms; the bound
    // of 250 leaves some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    // The thread uses server by reference and must end before it goes away, and destroying an
    // unjoined std::thread ends the program. The checks since its start are EXPECT, not ASSERT, so
    // a failure cannot return past this line.
    release.join();
    EXPECT_EQ(control.ReadReply(), "257 \"/\"\r\n");
}

}  // namespace
}  // namespace zev::harness
