// Logons through FTP-style proxies: the scripted server plays the proxy (SITE, OPEN, USER
// user@host, USER with ACCT) and then the server behind it, and Debian's ftp-proxy relays to
// vsftpd for USER user@host. Each logs on, lists, uploads and downloads, passive and active;
// the commands each proxy got; Protocols the proxies cannot carry; no secret in the debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/proxy_socket_ssl.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/ftp_proxy.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

using Lines = std::vector<std::string>;

// The server the proxy is told to reach; only the proxy ever resolves it.
const char* const kTarget = "ftp.target.example";

// How to reach and log on to the proxy, kept apart from the target's user and password, which go
// in through SetLogin. An empty login means that no proxy USER is expected.
struct ProxySettings {
    ProxyTypes type;
    std::string login, password;
};

// Has to run before the connect. An ASSERT in here leaves just this helper, so the calling test
// would carry on and fail at its own connect.
void UseProxy(ObjectSession& s, const ProxySettings& proxy, const std::string& host,
              uint16_t port) {
    ASSERT_EQ(s.itf->put_ProxyType(proxy.type), S_OK);
    ASSERT_EQ(s.itf->put_ProxyHostname(CComBSTR(Wide(host))), S_OK);
    ASSERT_EQ(s.itf->put_ProxyPort(port), S_OK);
    ASSERT_EQ(s.itf->put_ProxyLogin(CComBSTR(Wide(proxy.login))), S_OK);
    ASSERT_EQ(s.itf->put_ProxyPassword(CComBSTR(Wide(proxy.password))), S_OK);
}

// What a proxy answers to its own logon and to the command that names the target, after which
// the target's logon goes on as a plain server's would.
struct SequenceCase {
    const char* name;
    ProxySettings proxy;
    LONG port;  // the target's
    // Appends the proxy's part to a script that already sends the greeting; the target's logon
    // follows it.
    std::function<void(FtpScript&)> proxySteps;
    bool targetGreets;  // SITE and OPEN: the target's greeting, then USER
    // The commands the proxy must have received, complete and in order, from its own logon to the
    // target's PWD.
    Lines received;
};

// Scripts the target's half of the logon. Where the proxy's command already carried the user, as
// in USER user@host, greets is false and the script goes on at PASS. FEAT is refused, so no
// announced feature changes the commands that follow, and the PWD reply supplies the start
// directory.
void TargetLogon(FtpScript& s, bool greets) {
    if (greets) s.Expect("USER peertest").Reply("331 Password.");
    s.Expect("PASS Peer-Pass-1").Reply("230 In.");
    s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
}

// The commands that TargetLogon expects when it greets, so the two must change together. Cases
// whose USER went out with the host name drop the first entry by starting at begin() + 1.
const Lines kTargetLogon = {"USER peertest", "PASS Peer-Pass-1", "FEAT", "PWD"};

// `head` is taken by value, so it can grow here and leave the caller's list as it was.
Lines Join(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(ObjectProxyLogon, EachProxyGetsItsCommandSequence) {
    const SequenceCase cases[] = {
        {"SITE, no proxy login, port 21",
         {ProxyFTPSite, "", ""},
         21,
         [](FtpScript& s) { s.Expect("SITE ftp.target.example").Reply("220 Target ready."); },
         true,
         Join({"SITE ftp.target.example"}, kTargetLogon)},
        {"SITE with the proxy's login, port 2121",
         {ProxyFTPSite, "gate", "gate-secret"},
         2121,
         [](FtpScript& s) {
             s.Expect("USER gate").Reply("331 Proxy password.");
             s.Expect("PASS gate-secret").Reply("230 Proxy open.");
             // A port other than 21 follows the host after a colon: 2121 gives
             // "ftp.target.example:2121", where the case before, with 21, sends the bare name.
             s.Expect("SITE ftp.target.example:2121").Reply("220 Target ready.");
         },
         true,
         Join({"USER gate", "PASS gate-secret", "SITE ftp.target.example:2121"}, kTargetLogon)},
        {"OPEN with the proxy's login, port 21",
         {ProxyFTPOpen, "gate", "gate-secret"},
         21,
         [](FtpScript& s) {
             s.Expect("USER gate").Reply("331 Proxy password.");
             s.Expect("PASS gate-secret").Reply("230 Proxy open.");
             // A greeting of two lines is one reply. If the first line were taken as the whole,
             // the second would pass for the answer to USER and each later reply would be read one
             // command too early.
             s.Expect("OPEN ftp.target.example").Reply("220-Connected.\r\n220 Target ready.");
         },
         true,
         Join({"USER gate", "PASS gate-secret", "OPEN ftp.target.example"}, kTargetLogon)},
        {"OPEN, a password but no proxy login, port 990",
         {ProxyFTPOpen, "", "gate-secret"},
         990,
         [](FtpScript& s) {
             // With an empty login no USER is sent, but the password still goes out as PASS. The
             // 503 it earns does not stop the session from sending OPEN.
             s.Expect("PASS gate-secret").Reply("503 Login first.");
             s.Expect("OPEN ftp.target.example:990").Reply("220 Target ready.");
         },
         true,
         Join({"PASS gate-secret", "OPEN ftp.target.example:990"}, kTargetLogon)},
        {"USER user@host, no proxy login, port 21",
         {ProxyFTPUser, "", ""},
         21,
         [](FtpScript& s) { s.Expect("USER peertest@ftp.target.example").Reply("331 Password."); },
         false,
         Join({"USER peertest@ftp.target.example"},
              Lines(kTargetLogon.begin() + 1, kTargetLogon.end()))},
        {"USER user@host with the proxy's login, port 2121",
         {ProxyFTPUser, "gate", "gate-secret"},
         2121,
         [](FtpScript& s) {
             s.Expect("USER gate").Reply("331 Proxy password.");
             s.Expect("PASS gate-secret").Reply("230 Proxy open.");
             // One USER names both the user and the target, so the 331 that comes back is already
             // the target's and PASS is next.
             s.Expect("USER peertest@ftp.target.example:2121").Reply("331 Password.");
         },
         false,
         Join({"USER gate", "PASS gate-secret", "USER peertest@ftp.target.example:2121"},
              Lines(kTargetLogon.begin() + 1, kTargetLogon.end()))},
        {"USER and ACCT, port 2121",
         {ProxyFTPUserAcct, "gate", "gate-secret"},
         2121,
         [](FtpScript& s) {
             // USER carries three things: the target's user, the target with its port and, after a
             // space, the proxy's login. The proxy's password goes last, as ACCT in answer to the
             // 332.
             s.Expect("USER peertest@ftp.target.example:2121 gate").Reply("331 Password.");
             s.Expect("PASS Peer-Pass-1").Reply("332 Proxy account.");
             s.Expect("ACCT gate-secret").Reply("230 In.");
             // ACCT falls between PASS and FEAT, so this case scripts the target's logon itself
             // instead of leaving it to TargetLogon.
             s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
         },
         false,
         {"USER peertest@ftp.target.example:2121 gate", "PASS Peer-Pass-1", "ACCT gate-secret",
          "FEAT", "PWD"}},
        {"USER and ACCT, port 21",
         {ProxyFTPUserAcct, "gate", "gate-secret"},
         21,
         [](FtpScript& s) {
             s.Expect("USER peertest@ftp.target.example gate").Reply("331 Password.");
             s.Expect("PASS Peer-Pass-1").Reply("332 Proxy account.");
             s.Expect("ACCT gate-secret").Reply("230 In.");
             s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
         },
         false,
         {"USER peertest@ftp.target.example gate", "PASS Peer-Pass-1", "ACCT gate-secret", "FEAT",
          "PWD"}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.Send("220 Proxy ready.");
        c.proxySteps(script);
        const bool acct = c.proxy.type == ProxyFTPUserAcct;
        // The steps must be added in the order the session sends its commands. The ACCT cases have
        // scripted theirs to the end already, and a second logon would wait for commands that
        // never come.
        if (!acct) TargetLogon(script, c.targetGreets);
        ScriptedFtpServer server(script);
        ObjectSession s;
        s.SetLogin("peertest", "Peer-Pass-1");
        UseProxy(s, c.proxy, server.host(), server.port());
        // The connect names the target, yet it is the proxy's address from UseProxy that gets the
        // connection; kTarget shows up in the commands alone.
        ASSERT_EQ(s.ConnectAndWait(kTarget, c.port), 0)
            << testing::PrintToString(server.Received());
        // Compares the whole list, so an extra command, such as a USER sent twice, fails as well
        // as a missing one.
        EXPECT_EQ(server.Received(), c.received);
        EXPECT_EQ(s.obj->State, Connected);
        // The proxy's own logon ran in its own State, the session's first after Connecting.
        const std::vector<RecordedCall> changes = s.All(Ev::StateChange);
        // Guards the two reads below, which index the list directly.
        ASSERT_GE(changes.size(), 2u);
        // The first number of a StateChange is the state being left: the session starts
        // Disconnected, then leaves Connecting for the proxy's logon.
        EXPECT_EQ(changes[0].numbers.at(0), Disconnected);
        EXPECT_EQ(changes[1].numbers.at(0), Connecting);
        // Taken from the scripted 257 reply to PWD.
        EXPECT_EQ(std::u16string(s.obj->StartDirectory.View()), u"/");
        // The socket's copies of the proxy's credentials were used once and let go.
        ASSERT_NE(s.obj->ControlSocket, nullptr);
        EXPECT_TRUE(s.obj->ControlSocket->ProxyLogin.IsEmpty());
        EXPECT_TRUE(s.obj->ControlSocket->ProxyPassword.IsEmpty());
    }
}

// The proxy's answers are not read: a refused proxy login shows as the refusal of the command
// that follows it, the one that names the target.
TEST(ObjectProxyLogon, ARefusedProxyLoginShowsAsTheTargetsRefusal) {
    // The same refusals are played to two proxy types, and the code differs with the command that
    // fails.
    struct Case {
        const char* name;
        ProxyTypes type;
        const char* targetCommand;
        LONG code;
    } cases[] = {
        {"SITE: the target's greeting never comes", ProxyFTPSite, "SITE ftp.target.example", 30054},
        {"USER user@host: the user is refused", ProxyFTPUser, "USER peertest@ftp.target.example",
         40530},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpScript script;
        script.Send("220 Proxy ready.");
        // The 530 to USER does not stop the PASS that follows; both are sent and their replies
        // passed over.
        script.Expect("USER gate").Reply("530 Unknown proxy user.");
        script.Expect("PASS wrong").Reply("530 Log on to the proxy first.");
        script.Expect(c.targetCommand).Reply("530 Not logged in to the proxy.");
        ScriptedFtpServer server(script);
        ObjectSession s;
        s.SetLogin("peertest", "Peer-Pass-1");
        UseProxy(s, {c.type, "gate", "wrong"}, server.host(), server.port());
        EXPECT_EQ(s.ConnectAndWait(kTarget, 21), c.code);
        // The text is that of the last refusal, without its code. The earlier "Log on to the proxy
        // first." would mean that the answer to PASS had been taken for the result.
        EXPECT_EQ(s.Last(Ev::Connected).texts.at(0), u"Not logged in to the proxy.");
        // The list ends at the refused command, so the target's password is never sent to a proxy
        // that turned the session away.
        EXPECT_EQ(server.Received(), (Lines{"USER gate", "PASS wrong", c.targetCommand}));
        // The drop to Disconnected may come after the Connected event, so messages are pumped
        // until it does, for at most 30 seconds.
        EXPECT_TRUE(socket_test::PumpUntil([&] { return s.obj->State == Disconnected; },
                                           std::chrono::seconds(30)));
    }
}

// A proxy that hangs up during its own logon ends the attempt: no hang until the Timeout, and
// a blocking Connect fails.
TEST(ObjectProxyLogon, AProxyThatClosesEndsTheConnect) {
    FtpScript script;
    // The 421 and the close come after USER, while the session still has PASS and SITE to send.
    script.Send("220 Proxy ready.").Expect("USER gate").Reply("421 Too many users.").Close();
    ScriptedFtpServer server(script);
    ObjectSession s;
    s.SetLogin("peertest", "Peer-Pass-1");
    UseProxy(s, {ProxyFTPSite, "gate", "gate-secret"}, server.host(), server.port());
    // In blocking mode the failure has to come back as the result of Connect, so the test calls it
    // directly and pumps nothing itself.
    ASSERT_EQ(s.itf->put_Blocking(VARIANT_TRUE), S_OK);
    const HRESULT hr = s.Connect(kTarget, 21);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(s.obj->State, Disconnected);
    // Exactly one event, although the close happens while a blocking call is waiting.
    EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
    EXPECT_EQ(s.obj->LastError, 30029);
}

// Tries four proxy types with four protocols, each set by property and by argument: 32 sessions, a
// new one each time so that no error or state carries over.
TEST(ObjectProxyLogon, OnlyPlainFtpGoesThroughAnFtpStyleProxy) {
    for (const ProxyTypes type : {ProxyFTPSite, ProxyFTPOpen, ProxyFTPUser, ProxyFTPUserAcct}) {
        for (const LONG protocol :
             {LONG(SFTP), LONG(FTPSnodata), LONG(FTPSwithdata), LONG(FTPSimplicit)}) {
            for (const bool byArgument : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " protocol " << protocol
                                                << (byArgument ? " argument" : " property"));
                ObjectSession s;
                s.SetLogin("peertest", "Peer-Pass-1");
                // Nothing has to listen on this port, because the refusal must come before any
                // connection is opened.
                UseProxy(s, {type, "gate", "gate-secret"}, "127.0.0.1", 9);
                // Set on the object itself; the Connect below then leaves out its protocol
                // argument, so this value decides.
                if (!byArgument) s.obj->Protocol = static_cast<ProtocolsEnum>(protocol);
                const HRESULT hr = byArgument
                                       ? s.Connect(kTarget, 21, protocol)
                                       : s.itf->Connect(Arg(Wide(kTarget)), Arg(LONG(21)), Arg());
                // The low word of the HRESULT is the number LastError gives: 0x800A0000 | 30038 is
                // 0x800A7556.
                EXPECT_EQ(hr, HRESULT(0x800A0000 | 30038));
                EXPECT_EQ(s.obj->LastError, 30038);
                EXPECT_EQ(s.obj->State, Disconnected);
                // No control socket was created, so the check ran ahead of the network.
                EXPECT_EQ(s.obj->ControlSocket, nullptr);
            }
        }
    }
}

// The session's transfers after a proxy logon: a listing, an upload and a download, all
// through the control connection's peer, which is the proxy.
struct Transfers {
    // The size in this line is that of `download`, and the script's SIZE reply is taken from it
    // too; change the two together.
    std::string listing = "-rw-r--r-- 1 peertest peertest 65536 Jan 01 00:00 down.bin\r\n";
    std::string download = Noise(65536, 7);
    std::string upload = Noise(40000, 9);
};

// Scripts one listing, one upload and one download. The order is that of RunTransfers, and a
// change to either function needs the same change in the other.
void ScriptTransfers(FtpScript& s, const Transfers& t, bool active) {
    // Adds the data connection step that each transfer needs. PORT is matched by its prefix
    // because the address and port in it differ from run to run.
    auto data = [&] {
        if (active)
            s.Expect("PORT", FtpScript::Match::Prefix).Active().Reply("200 PORT ok.");
        else
            s.Expect("PASV").Passive();
    };
    s.Expect("TYPE A").Reply("200 A.").Expect("CWD /").Reply("250 Ok.");
    data();
    s.Expect("LIST -al").Reply("150 Here.").SendData(t.listing, "226 Done.");
    s.Expect("TYPE I").Reply("200 I.");
    data();
    // The received bytes are kept under the name "up", which the test hands to server.Upload to
    // get them back.
    s.Expect("STOR up.bin").Reply("150 Send.").ReceiveData("up", "226 Got it.");
    // The download asks for SIZE ahead of its data connection, a step the upload does not have.
    s.Expect("TYPE I")
        .Reply("200 I.")
        .Expect("SIZE down.bin")
        .Reply("213 " + std::to_string(t.download.size()));
    data();
    s.Expect("RETR down.bin").Reply("150 Here.").SendData(t.download, "226 Done.");
}

// Lists, uploads and downloads on a logged-on session; the download's contents.
std::string RunTransfers(ObjectSession& s, const Transfers& t, const TempDir& dir, bool active,
                         std::u16string* listing) {
    // The function returns a string, so it has to use EXPECT: a failed step is recorded and the
    // next ones still run. Passive off makes the session send PORT, which is what `active`
    // scripts.
    EXPECT_EQ(s.itf->put_Passive(active ? VARIANT_FALSE : VARIANT_TRUE), S_OK);
    // The script answers the upload with TYPE I, the data step and STOR, and has no reply for
    // further commands.
    EXPECT_EQ(s.itf->put_SmartPut(VARIANT_FALSE), S_OK);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg()); }), 0);
    CComBSTR text;
    EXPECT_EQ(s.itf->get_ListItem(&text), S_OK);
    *listing = std::u16string(text.View());
    const auto up = dir.path() / "up.bin", down = dir.path() / "down.bin";
    WriteFile(up, t.upload);
    EXPECT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(up.string())), Arg(u"up.bin")); }),
              0);
    EXPECT_EQ(
        s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(down.string())), Arg(u"down.bin")); }), 0);
    // A download that never made its file gives an empty string, so the caller's hash comparison
    // fails with the server's log beside it.
    return std::filesystem::exists(down) ? ReadFile(down) : std::string();
}

TEST(ObjectProxyLogon, ScriptedProxiesCarryListingsAndTransfersBothWays) {
    const Transfers t;
    struct Case {
        const char* name;
        ProxySettings proxy;
        std::function<void(FtpScript&)> logon;
    } cases[] = {
        {"SITE",
         {ProxyFTPSite, "gate", "gate-secret"},
         [](FtpScript& s) {
             s.Expect("USER gate").Reply("331 Proxy password.");
             s.Expect("PASS gate-secret").Reply("230 Proxy open.");
             s.Expect("SITE ftp.target.example:2121").Reply("220 Target ready.");
             TargetLogon(s, true);
         }},
        {"OPEN",
         {ProxyFTPOpen, "", ""},
         [](FtpScript& s) {
             s.Expect("OPEN ftp.target.example:2121").Reply("220 Target ready.");
             TargetLogon(s, true);
         }},
        {"USER and ACCT",
         {ProxyFTPUserAcct, "gate", "gate-secret"},
         [](FtpScript& s) {
             s.Expect("USER peertest@ftp.target.example:2121 gate").Reply("331 Password.");
             s.Expect("PASS Peer-Pass-1").Reply("332 Proxy account.");
             s.Expect("ACCT gate-secret").Reply("230 In.");
             s.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
         }},
    };
    // Three proxies in both data modes make six runs. Each gets its own script and server, since a
    // script is played through once.
    for (const Case& c : cases) {
        for (const bool active : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (active ? " active" : " passive"));
            FtpScript script;
            script.Send("220 Proxy ready.");
            c.logon(script);
            ScriptTransfers(script, t, active);
            ScriptedFtpServer server(script);
            ObjectSession s;
            s.SetLogin("peertest", "Peer-Pass-1");
            UseProxy(s, c.proxy, server.host(), server.port());
            // The 2121 given here is the port that the scripted SITE, OPEN and USER commands
            // expect after the host name.
            ASSERT_EQ(s.ConnectAndWait(kTarget, 2121), 0)
                << testing::PrintToString(server.Received());
            TempDir dir;
            std::u16string listing;
            const std::string got = RunTransfers(s, t, dir, active, &listing);
            EXPECT_EQ(listing, Wide(t.listing)) << testing::PrintToString(server.Received());
            // Hashes are compared so that a mismatch prints two short values and not 40000 bytes
            // of noise.
            EXPECT_EQ(Sha256(server.Upload("up")), Sha256(t.upload));
            EXPECT_EQ(Sha256(got), Sha256(t.download)) << testing::PrintToString(server.Received());
        }
    }
}

// Debian's ftp-proxy reaches vsftpd for the user named as peertest@127.0.0.1:port and carries
// every data connection itself: it answers PASV with its own address and connects back for PORT.
TEST(ObjectProxyLogon, FtpProxyRelaysTheSessionToTheServerItsUserNames) {
    Vsftpd server;
    FtpProxy proxy;
    const Transfers t;
    // The file goes to vsftpd, not to the proxy, so a correct download proves that the proxy
    // relayed it.
    server.AddFile("down.bin", t.download);
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active" : "passive");
        ObjectSession s;
        s.UseServer(server);
        UseProxy(s, {ProxyFTPUser, "", ""}, proxy.host(), proxy.port());
        ASSERT_EQ(s.ConnectAndWait(server.host(), server.port()), 0) << proxy.Logs();
        const std::vector<std::u16string> commands = s.RepliedCommands();
        // The server's port is not 21, so it must be part of the name, the same rule as in the
        // scripted cases.
        const std::u16string user =
            Wide("USER peertest@127.0.0.1:" + std::to_string(server.port()));
        EXPECT_NE(std::find(commands.begin(), commands.end(), user), commands.end());
        TempDir dir;
        std::u16string listing;
        const std::string got = RunTransfers(s, t, dir, active, &listing);
        // A real server's listing holds dates and owners that vary, so it is searched for the
        // file's name and not compared as a whole.
        EXPECT_NE(listing.find(u"down.bin"), std::u16string::npos) << proxy.Logs();
        EXPECT_EQ(Sha256(ReadFile(server.root() / "up.bin")), Sha256(t.upload));
        EXPECT_EQ(Sha256(got), Sha256(t.download));
        // Without this, the active round could find the passive round's file and pass though its
        // own upload had failed.
        std::filesystem::remove(server.root() / "up.bin");
        // The proxy itself made the data connections: vsftpd saw only the proxy's.
        EXPECT_NE(ReadFile(proxy.dir() / "ftp-proxy.log").find("completed: RETR"),
                  std::string::npos);
    }
}

// Neither the proxy's password nor the user's reaches the debug log, in any proxy's logon.
TEST(ObjectProxyLogon, NoPasswordInTheDebugLog) {
    for (const ProxyTypes type : {ProxyFTPSite, ProxyFTPUser, ProxyFTPUserAcct}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        FtpScript script;
        // Prefixes, because this first USER and PASS mean different things: the proxy's login for
        // SITE and USER user@host, but the target's user and password for USER with ACCT.
        script.Send("220 Proxy ready.").Expect("USER", FtpScript::Match::Prefix).Reply("331 P.");
        script.Expect("PASS", FtpScript::Match::Prefix).Reply("230 Open.");
        if (type == ProxyFTPSite) {
            script.Expect("SITE", FtpScript::Match::Prefix).Reply("220 Target.");
            TargetLogon(script, true);
        } else if (type == ProxyFTPUser) {
            script.Expect("USER peertest@ftp.target.example").Reply("331 Password.");
            TargetLogon(script, false);
        } else {
            // Matched in full, so the secret is known to have been sent before the log is searched
            // for it.
            script.Expect("ACCT Proxy-Secret-7").Reply("230 In.");
            script.Expect("FEAT").Reply("500 No.").Expect("PWD").Reply("257 \"/\"");
        }
        ScriptedFtpServer server(script);
        TempDir dir;
        const std::string log = (dir.path() / "debug.log").string();
        ObjectSession s;
        // The log has to be on before the connect, or the logon commands would not be in it and
        // the searches below would prove nothing.
        ASSERT_EQ(s.itf->put_DebugFile(CComBSTR(Wide(log))), S_OK);
        s.SetLogin("peertest", "Peer-Pass-1");
        UseProxy(s, {type, "gate", "Proxy-Secret-7"}, server.host(), server.port());
        ASSERT_EQ(s.ConnectAndWait(kTarget, 21), 0) << testing::PrintToString(server.Received());
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find("PASS"), std::string::npos);  // the commands are logged, masked
        EXPECT_EQ(text.find("Proxy-Secret-7"), std::string::npos);
        EXPECT_EQ(text.find("Peer-Pass-1"), std::string::npos);
    }
}

// The proxy's login and password go into commands: line breaks and NULs are refused at once.
TEST(ObjectProxyLogon, LineBreaksInTheProxyCredentialsAreRefused) {
    ObjectSession s;
    // CR and LF are tried together and each alone. Passed on as it is, the first value would put
    // "DELE x" on a line of its own, as a second command.
    for (const char16_t* bad : {u"gate\r\nDELE x", u"gate\nx", u"gate\rx"}) {
        // 0x800A0000 | 380 is 0x800A017C; both setters refuse with the same result.
        EXPECT_EQ(s.itf->put_ProxyLogin(CComBSTR(bad)), HRESULT(0x800A0000 | 380));
        EXPECT_EQ(s.itf->put_ProxyPassword(CComBSTR(bad)), HRESULT(0x800A0000 | 380));
    }
    // An array with an explicit length of 3: taken as a plain string pointer, the value would end
    // at the NUL and arrive as "g".
    const char16_t withNul[] = {u'g', u'\0', u'x'};
    EXPECT_EQ(s.itf->put_ProxyPassword(CComBSTR(std::u16string_view(withNul, 3))),
              HRESULT(0x800A0000 | 380));
    CComBSTR kept;
    ASSERT_EQ(s.itf->get_ProxyLogin(&kept), S_OK);
    // A refused value must leave nothing behind, not even the "gate" that stands before the break.
    EXPECT_EQ(kept.Length(), 0u);
}

}  // namespace
