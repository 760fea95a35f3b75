// The whole logon through the main object against real servers: every server and TLS mode,
// anonymous and the test user, a wrong password, and the session after it (idle keep-alive,
// Disconnect).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/ftp/ObjectSession.h"

namespace {

using namespace zev::harness;
using namespace zev::test;
using zev::harness::FtpScript;
using zev::harness::ScriptedFtpServer;

// One row of the server table. The tls field sets up the server and protocol is what the object
// asks for, so the two have to agree or the logon cannot succeed.
struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>(FtpServerOptions)> start;
    FtpTls tls;
    LONG protocol;
};

// The rows hold start functions, so no server runs until the test calls one. Explicit TLS is asked
// for both as FTPSwithdata and as FTPSnodata.
std::vector<ServerCase> Servers() {
    const ServerStart vs = Starts<Vsftpd>(), pro = Starts<Proftpd>(), pure = Starts<PureFtpd>();
    return {
        {"vsftpd plain", vs, FtpTls::None, FTP},
        {"vsftpd explicit", vs, FtpTls::Explicit, FTPSwithdata},
        {"vsftpd implicit", vs, FtpTls::Implicit, FTPSimplicit},
        {"proftpd plain", pro, FtpTls::None, FTP},
        {"proftpd explicit", pro, FtpTls::Explicit, FTPSnodata},
        {"proftpd implicit", pro, FtpTls::Implicit, FTPSimplicit},
        {"pure-ftpd plain", pure, FtpTls::None, FTP},
        {"pure-ftpd explicit", pure, FtpTls::Explicit, FTPSwithdata},
    };
}

TEST(ObjectLogon, EveryServerAndModeLogsOnAndDisconnects) {
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
        // Declared after the server and so destroyed before it: the session's destructor can still
        // disconnect from a live server if a check ends the test early.
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(std::u16string(s.obj->StartDirectory.View()), u"/");
        EXPECT_EQ(s.Count(Ev::Banner), 1u);
        // UTF-8 where the server announces it (vsftpd does only with utf8_filesystem).
        EXPECT_EQ(s.obj->UTF8Encoding, std::string(c.name).rfind("vsftpd", 0) != 0);
        // A second session tries the wrong password while the first stays logged on. The plain
        // rows cover each of the three servers once, and all must map their own refusal to 30016.
        if (c.tls == FtpTls::None) {
            ObjectSession wrong;
            wrong.SetLogin(server->user(), "not-the-password");
            EXPECT_EQ(wrong.ConnectAndWait(server->host(), server->port()), 30016);
            // The server's own words.
            EXPECT_NE(wrong.Last(Ev::Connected).texts.at(0),
                      u"Invalid username or password reported by server.");
            // The failed logon is reported by Connected first and the closing by Disconnected,
            // hence the separate wait.
            EXPECT_TRUE(wrong.WaitFor(Ev::Disconnected, 1));
        }
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(0))), S_OK);
        // The state is read only after this event, since the return of Disconnect alone does not
        // show that the session has ended.
        EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
    }
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// One scripted conversation and its expected outcome. An empty setup means that the object keeps
// its defaults apart from the login. The length of received also tells the test how many commands
// to wait for.
struct ScriptedCase {
    const char* name;
    std::function<void(FtpScript&)> script;
    std::function<void(ObjectSession&)> setup;
    LONG protocol;
    Lines received;  // what the server must have got, in order
    LONG code;       // of Connected
    std::u16string text;
    size_t disconnected;  // Disconnected events after Connected
};

TEST(ObjectLogon, ScriptedLogonsThroughTheObject) {
    const ScriptedCase cases[] = {
        {"virtual host, client name and UTF-8",
         [](FtpScript& s) {
             // The order of these steps is the order the logon must keep: HOST before USER, FEAT
             // after the password, then CLNT and OPTS UTF8 ON, both backed by lines of the FEAT
             // reply, and PWD last.
             s.Send("220 Ready")
                 .Expect("HOST files.example.test")
                 .Reply("220 Host ok")
                 .Expect("USER peertest")
                 .Reply("331 Password.")
                 .Split(1)
                 .Expect("PASS Peer-Pass-1")
                 .Reply("230 In.")
                 .Expect("FEAT")
                 .Reply("211-Features\r\n CLNT\r\n UTF8\r\n MLST size*;\r\n211 End")
                 .Expect("CLNT tester")
                 .Reply("200 Noted")
                 .Expect("OPTS UTF8 ON")
                 .Reply("200 Always")
                 .Expect("PWD")
                 .Reply("257 \"/h\xc3\xa9me\" is cwd");
         },
         [](ObjectSession& s) {
             s.itf->put_VirtualHost(CComBSTR(u"files.example.test"));
             s.itf->put_ClientName(CComBSTR(u"tester"));
         },
         FTP,
         {"HOST files.example.test", "USER peertest", "PASS Peer-Pass-1", "FEAT", "CLNT tester",
          "OPTS UTF8 ON", "PWD"},
         0,
         u"",
         0},
        {"USER refused with 530",
         [](FtpScript& s) { s.Send("220 Ready").Expect("USER peertest").Reply("530 Go away."); },
         nullptr,
         FTP,
         {"USER peertest"},
         40530,
         u"Go away.",
         1},
        {"wrong password",
         [](FtpScript& s) {
             // The same 530 means different things by position. After PASS it becomes 30016, while
             // after USER, in the row above, it becomes 40530, which is 40000 plus the reply code.
             s.Send("220 Ready")
                 .Expect("USER peertest")
                 .Reply("331 Password.")
                 .Expect("PASS Peer-Pass-1")
                 .Reply("530 Login incorrect.");
         },
         nullptr,
         FTP,
         {"USER peertest", "PASS Peer-Pass-1"},
         30016,
         u"Login incorrect.",
         1},
        {"both AUTH commands refused",
         [](FtpScript& s) {
             // A refused AUTH TLS is followed by one try with AUTH SSL. No USER may follow the
             // second refusal, as the login would then travel unencrypted, and the event carries
             // the text of the last reply.
             s.Send("220 Ready")
                 .Expect("AUTH TLS")
                 .Reply("502 No TLS.")
                 .Expect("AUTH SSL")
                 .Reply("502 No SSL either.");
         },
         nullptr,
         FTPSnodata,
         {"AUTH TLS", "AUTH SSL"},
         30054,
         u"No SSL either.",
         0},
        {"greeting 421",
         [](FtpScript& s) { s.Send("421 Too many users"); },
         nullptr,
         FTP,
         {},
         30054,
         u"Too many users",
         0},
    };
    for (const ScriptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        c.script(script);
        // The script must be complete before the server takes it, and the server must outlive the
        // session declared next.
        ScriptedFtpServer server(script);
        ObjectSession s;
        s.SetLogin("peertest", "Peer-Pass-1");
        // The test user is set first, so a setup could still replace it.
        if (c.setup) c.setup(s);
        EXPECT_EQ(s.ConnectAndWait(server.host(), server.port(), c.protocol), c.code);
        EXPECT_EQ(s.Last(Ev::Connected).texts.at(0), c.text);
        // Waits for as many commands as expected, then compares the whole list, so both a wrong
        // order and an extra command already received show up. For the 421 greeting the list is
        // empty.
        EXPECT_EQ(server.WaitReceived(c.received.size()), c.received);
        if (c.code == 0) {
            EXPECT_EQ(s.obj->State, Connected);
            // A successful session is still connected here and is closed by its destructor, so the
            // checks for a failed logon do not apply.
            continue;
        }
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->LastError, c.code);
        // A refused greeting or AUTH ends the attempt with Connected alone: the handler that
        // fired it would have fired Disconnected too.
        EXPECT_EQ(s.Count(Ev::Disconnected), c.disconnected);
    }
}

// The FEAT reply overrides what the host had set: UTF8Encoding goes from false to true and the
// list parameters are emptied. The script goes straight from FEAT to PWD, so an OPTS command would
// not match it.
TEST(ObjectLogon, FeaturesSetTheSessionProperties) {
    FtpScript script;
    script.Send("220 Ready")
        .Expect("USER peertest")
        .Reply("331 Password.")
        .Expect("PASS Peer-Pass-1")
        .Reply("230 In.")
        .Expect("FEAT")
        .Reply("211-Features\r\n UTF8\r\n MLST size*;\r\n MFMT\r\n211 End")
        .Expect("PWD")
        .Reply("257 \"/h\xc3\xa9me\" is cwd");
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    s.itf->put_UTF8Encoding(VARIANT_FALSE);  // the host chose: no OPTS UTF8 ON
    s.itf->put_ListParams(CComBSTR(u"-la"));
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port()), 0);
    VARIANT_BOOL utf8 = VARIANT_FALSE;
    s.itf->get_UTF8Encoding(&utf8);
    EXPECT_EQ(utf8, VARIANT_TRUE);
    // Starts at -1 so that a getter which writes nothing cannot pass for the expected 0.
    SHORT compression = -1;
    s.itf->get_Compression(&compression);
    EXPECT_EQ(compression, 0);  // no MODE Z announced
    CComBSTR params, remote;
    s.itf->get_ListParams(&params);
    s.itf->get_RemotePath(&remote);
    EXPECT_EQ(std::u16string(params.View()), u"");
    // The two bytes C3 A9 are one UTF-8 character and must arrive as the single unit 00E9, which
    // shows that the path was decoded as UTF-8.
    EXPECT_EQ(std::u16string(remote.View()), u"/h\u00e9me");
    EXPECT_TRUE(s.obj->ServerHasMlst);
    EXPECT_TRUE(s.obj->ServerHasMfmt);
}

// The Python lines replace the server's PROT handler with one that answers 534. The logon must
// still succeed, with the protocol property lowered to show that data connections go without TLS.
TEST(ObjectLogon, RefusedProtLowersTheProtocol) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    PyFtpd server(options,
                  "def ftp_PROT(self, line): self.respond('534 Not this time.')\n"
                  "H.ftp_PROT = ftp_PROT\n");
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    // Starts as FTP, a value that neither outcome of the PROT command gives, so an unwritten
    // result fails the check.
    ProtocolsEnum protocol = FTP;
    s.itf->get_Protocol(&protocol);
    EXPECT_EQ(protocol, FTPSnodata);
}

// No helper pumps messages here: in blocking mode the state, the event and the error must all be
// in place when Connect returns.
TEST(ObjectLogon, BlockingConnectReturnsTheLogonOutcome) {
    Vsftpd server;
    {
        ObjectSession s;
        s.UseServer(server);
        s.itf->put_Blocking(VARIANT_TRUE);
        EXPECT_EQ(s.Connect(server.host(), server.port()), S_OK);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(0))), S_OK);
    }
    {
        ObjectSession s;
        s.SetLogin(server.user(), "not-the-password");
        s.itf->put_Blocking(VARIANT_TRUE);
        // The error code sits in the low 16 bits of the result: 30016 is 0x7540, giving
        // 0x800A7540.
        EXPECT_EQ(s.Connect(server.host(), server.port()), HRESULT(0x800A0000 | 30016));
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->LastError, 30016);
    }
}

TEST(ObjectSessionIdle, KeepAliveNoopsKeepAnIdleSessionUp) {
    // The server answers every NOOP, the first one with a refusal.
    FtpScript script = ScriptedLogon();
    // The refusal comes first to show that a 500 to a keep-alive neither ends the session nor
    // counts as a failed operation.
    script.Expect("NOOP").Reply("500 Not now.").Unexpected("200 Fine.");
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    s.itf->put_Timeout(3);
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port()), 0);
    s.itf->put_KeepAlive(1);
    // Each NOOP's reply resets the idle count, so Timeout never ends the session.
    EXPECT_TRUE(socket_test::PumpUntil([&] { return server.Received().size() >= 8; },
                                       std::chrono::seconds(30)));
    // The server may have received a NOOP whose reply the object has not read yet, so the checks
    // wait until no reply is owed.
    EXPECT_TRUE(socket_test::PumpUntil([&] { return s.obj->DiscardReplies == 0; }));
    EXPECT_EQ(s.obj->State, Connected);
    EXPECT_EQ(s.Count(Ev::Done), 0u);
    EXPECT_EQ(s.Count(Ev::Disconnected), 0u);
    // Only keep-alives and the four logon commands may have been sent. The NOOP test compares the
    // beginning of the line.
    for (const std::string& command : server.Received()) {
        if (command.rfind("NOOP", 0) != 0 && command != "USER peertest" &&
            command != "PASS Peer-Pass-1" && command != "FEAT" && command != "PWD")
            ADD_FAILURE() << command;
    }
}

// KeepAlive is left unset, so nothing resets the idle count after the logon.
TEST(ObjectSessionIdle, SilentServerTimesTheSessionOut) {
    FtpScript script = ScriptedLogon();
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    s.itf->put_Timeout(2);
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port()), 0);
    // Done has to come before Disconnected: once the latter is seen, the next line expects Done to
    // be recorded already, without a wait of its own.
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    ASSERT_EQ(s.Count(Ev::Done), 1u);
    // 10060 is the Winsock code for a timed-out connection.
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 10060);
    EXPECT_EQ(s.Last(Ev::Done).texts.at(0), u"The current connection has timeout.");
    EXPECT_EQ(s.obj->State, Disconnected);
}

TEST(ObjectSessionIdle, ServerClosingTheConnectionEndsTheSession) {
    FtpScript script = ScriptedLogon();
    // The server closes right after its PWD reply, so the logon must still be reported as a
    // success even if the close arrives close behind it.
    script.Close();
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    ASSERT_EQ(s.ConnectAndWait(server.host(), server.port()), 0);
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    EXPECT_EQ(s.obj->State, Disconnected);
    // Unlike the time-out above, a close by the server while idle gives Disconnected alone.
    EXPECT_EQ(s.Count(Ev::Done), 0u);  // nothing was pending
    EXPECT_EQ(s.obj->ActiveControlSocket, nullptr);
}

}  // namespace
