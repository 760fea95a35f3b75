// SFTP sessions of the main object against OpenSSH's sshd: the logon with each method and
// Authentication value, blocking and not, the Banner, LoginChallenge through PAM, refused
// channels, keep-alive and Timeout, re-keys and server requests while idle, and Disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sftp_session.h"

namespace {

using namespace sftp_test;
using zev::harness::Sshd;
using zev::harness::SshdOptions;

// The directory the server reports after a logon. Comparing RemotePath with it shows that SFTP
// itself answers, not just that the login was accepted.
const std::u16string kHome = u"/home/peertest";

TEST(SftpLogon, PasswordLogsOnBlockingAndNotAndDisconnects) {
    Sshd server;
    // The server is shared, but each mode gets a new session, so the event counts below start from
    // zero.
    for (bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        SftpSession s;
        ASSERT_EQ(s.Logon(server, blocking), 0);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.RemotePath(), kHome);
        EXPECT_NE(s.obj->SshSocket, nullptr);
        // The cast converts to the base class, so both sides are compared as the same pointer
        // type: the control socket must be the SSH socket itself.
        EXPECT_EQ(s.obj->ActiveControlSocket, static_cast<CzevWinSocket*>(s.obj->SshSocket));
        EXPECT_EQ(s.Count(Ev::HostFingerprint), 1u);
        EXPECT_EQ(s.Count(Ev::LoginChallenge), 0u);
        // State and event are checked with no wait in between, so in either mode this call must
        // have finished the disconnect when it returns.
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(1))), S_OK);
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
        // Still one after the disconnect: ending the session must not report Connected again.
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

TEST(SftpLogon, OtherServersAndTheExecFallbackLogOn) {
    SshdOptions noSubsystem;
    noSubsystem.sftp_subsystem = false;  // the "sftp" subsystem is refused: exec runs it
    Sshd sshd(noSubsystem);
    zev::harness::Dropbear dropbear;
    // The casts give both servers the common type Peer, without which the braced list would have
    // no single element type.
    for (const zev::harness::Peer* server : {static_cast<const zev::harness::Peer*>(&sshd),
                                             static_cast<const zev::harness::Peer*>(&dropbear)}) {
        SftpSession s;
        ASSERT_EQ(s.Logon(*server), 0);
        EXPECT_EQ(s.RemotePath(), kHome);
        EXPECT_TRUE(s.StaysUp(std::chrono::seconds(1)));
    }
    // Proves that the first logon took the fallback. Were the subsystem accepted after all, the
    // loop above would pass just the same.
    const std::string log = zev::harness::ReadFile(sshd.dir() / "sshd-output.log");
    EXPECT_NE(log.find("subsystem request for sftp by user peertest failed"), std::string::npos)
        << log;
}

TEST(SftpLogon, SecretsNeverReachTheDebugLog) {
    SshdOptions options;
    options.pam_service = "peertest-ftp";
    Sshd server(options);
    // Both methods are tried because each carries the password in a different SSH message.
    for (AuthenticationsEnum method : {authPassword, authKeyboardInteractive}) {
        SftpSession s;
        // The method's number is part of the name, so the second pass cannot read the log of the
        // first.
        const auto log = server.dir() / ("client-" + std::to_string(method) + ".log");
        s.itf->put_DebugFile(CComBSTR(Wide(log.string())));
        s.itf->put_Authentication(method);
        ASSERT_EQ(s.Logon(server), 0);
        s.itf->Disconnect(Arg(LONG(0)));
        const std::string text = zev::harness::ReadFile(log);
        // Guards the check below, which an empty or missing log would also pass.
        EXPECT_NE(text.find("FireConnected"), std::string::npos);
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
}

TEST(SftpLogon, AuthenticationFailuresEndTheAttemptWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> config;
        std::string password;
        LONG code;
    };
    // The first two cases send the same wrong password and still end differently: a refusal gives
    // 30016, a connection closed by the server gives 33002.
    const Case cases[] = {
        {"wrong password", {}, "not-the-password", 30016},
        // sshd ends the connection with reason 2 once the tries are used up.
        {"MaxAuthTries", {"MaxAuthTries 1"}, "not-the-password", 33002},
        // Keys only on the server: the password is never offered.
        {"server wants keys", {"AuthenticationMethods publickey"}, kPassword, 30016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshdOptions options;
        options.extra_config = c.config;
        Sshd server(options);
        SftpSession s;
        s.SetLogin(kUser, c.password);
        EXPECT_EQ(s.Logon(server), c.code);
        // The logon result can come before the disconnect is complete, so State and LastError are
        // read only after this event. LastError must still hold the logon's code then.
        ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->LastError, c.code);
        // A failed attempt also reports Connected, once, and the later disconnect adds no second
        // one.
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

TEST(SftpLogon, EmptyPasswordAsksTheHost) {
    Sshd server;
    // The first answer is the right password and logs on. The second is empty and must be refused
    // with 30016, not asked for without end.
    for (const std::u16string& answer : {std::u16string(u"Peer-Pass-1"), std::u16string(u"")}) {
        SftpSession s;
        s.SetLogin(kUser, "");
        s.answer = answer;
        EXPECT_EQ(s.Logon(server), answer.empty() ? 30016 : 0);
        // At least one, not exactly one, as a refused answer may bring another prompt. The
        // assertion also protects the index [0] below.
        ASSERT_GE(s.challenges.size(), 1u);
        EXPECT_EQ(s.challenges[0], u"Password:");
        EXPECT_EQ(s.prefills[0], u"");
    }
}

TEST(SftpLogon, PublicKeysOfEachKindLogOn) {
    CertificateClassRegistration registration;
    zev::harness::TempDir folder("zev-sftp-keys");
    const ClientKey rsa(folder.path(), "rsa");
    const ClientKey dsa(folder.path(), "dsa");
    const ClientKey locked(folder.path(), "rsa", "key-pass-9");
    // Declared after the keys and the folder, so it is destroyed before them.
    KeyServer keys(folder.path(), {&rsa, &dsa, &locked});
    struct Case {
        const char* name;
        const ClientKey* key;
        std::string passphrase;
        AuthenticationsEnum authentication;
    };
    const Case cases[] = {
        {"rsa", &rsa, "", authCertificate},
        {"dsa", &dsa, "", authCertificate},
        {"encrypted rsa", &locked, "key-pass-9", authCertificate},
        {"rsa with authBoth", &rsa, "", authBoth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpSession s;
        // A wrong password proves the key did the work.
        s.SetLogin(kUser, "not-the-password");
        s.UseKey(*c.key, c.passphrase);
        s.itf->put_Authentication(c.authentication);
        EXPECT_EQ(s.Logon(*keys.server), 0);
        EXPECT_EQ(s.RemotePath(), kHome);
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(0))), S_OK);
    }
}

TEST(SftpLogon, KeyAuthenticationsThatMustNotLogOn) {
    CertificateClassRegistration registration;
    zev::harness::TempDir folder("zev-sftp-keys");
    // This key is not among those given to the server below, so it could not log on even if it
    // were offered.
    const ClientKey ecdsa(folder.path(), "ecdsa");
    const ClientKey rsa(folder.path(), "rsa");
    KeyServer keys(folder.path(), {&rsa});
    struct Case {
        const char* name;
        const ClientKey* key;
        AuthenticationsEnum authentication;
        LONG code;
    };
    const Case cases[] = {
        // Keys only, and no RSA or DSA key: the right password would log on, were it sent.
        {"keys only without a usable key", &ecdsa, authCertificate, 30045},
        // Only the none request: neither the authorized key nor the password is used.
        {"site certificate", &rsa, authSiteCertificate, 30016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpSession s;
        s.UseKey(*c.key);
        s.itf->put_Authentication(c.authentication);
        EXPECT_EQ(s.Logon(*keys.server), c.code);
        EXPECT_EQ(s.Count(Ev::LoginChallenge), 0u);
    }
    // Read once after both cases. sshd writes "Accepted" for a login that succeeds and names the
    // method of one that fails, so the missing "password" shows that none was even tried.
    const std::string log = zev::harness::ReadFile(keys.server->dir() / "sshd-output.log");
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
    EXPECT_EQ(log.find("password"), std::string::npos) << log;
}

TEST(SftpLogon, KeyboardInteractiveThroughPam) {
    SshdOptions options;
    options.pam_service = "peertest-ftp";
    // Leaves keyboard-interactive as the only way for the password to reach the server, so the
    // authPassword case below can succeed only by falling back.
    options.extra_config = {"PasswordAuthentication no"};
    Sshd server(options);
    struct Case {
        const char* name;
        std::string password;
        // Empty optional and empty text differ: with nullopt the test gives no answer of its own,
        // and the pre-filled text has to do the logon.
        std::optional<std::u16string> answer;
        AuthenticationsEnum authentication;
        LONG code;
    };
    const Case cases[] = {
        // The first prompt comes pre-filled with the Password property.
        {"pre-filled", kPassword, std::nullopt, authKeyboardInteractive, 0},
        {"host answers", "", u"Peer-Pass-1", authKeyboardInteractive, 0},
        {"wrong answer", "", u"wrong", authKeyboardInteractive, 30016},
        // authPassword falls back to keyboard-interactive when password is not offered.
        {"authPassword", kPassword, std::nullopt, authPassword, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpSession s;
        s.SetLogin(kUser, c.password);
        s.answer = c.answer;
        s.itf->put_Authentication(c.authentication);
        EXPECT_EQ(s.Logon(server), c.code);
        ASSERT_GE(s.challenges.size(), 1u);
        // Leaves out the first letter, so the prompt may be written with "Password" or "password".
        EXPECT_NE(s.challenges[0].find(u"assword"), std::u16string::npos);
        EXPECT_EQ(s.prefills[0], Wide(c.password));
        if (c.code == 0) {
            EXPECT_EQ(s.RemotePath(), kHome);
        }
    }
}

TEST(SftpLogon, BannerArrivesAsUnicodeText) {
    zev::harness::TempDir folder("zev-sftp-banner");
    // The literal is split because a hex escape takes every hex digit after it: unsplit, \x9f and
    // the following e would be read as \x9fe.
    const auto banner = folder.Write("banner.txt",
                                     "Gr\xc3\xbc\xc3\x9f"
                                     "e \xe2\x9c\x93 Zugang\n");
    SshdOptions options;
    options.extra_config = {"Banner " + banner.string()};
    Sshd server(options);
    SftpSession s;
    ASSERT_EQ(s.Logon(server), 0);
    ASSERT_EQ(s.Count(Ev::Banner), 1u);
    // The UTF-8 bytes c3 bc must arrive as the one character ü, and the line end is kept.
    EXPECT_EQ(s.Last(Ev::Banner).texts.at(0), u"Grüße ✓ Zugang\n");
}

TEST(SftpLogon, RefusedSessionChannelEndsTheAttempt) {
    SshdOptions options;
    // The login itself is accepted and only the channel opened after it is refused, hence a code
    // other than the 30016 of a failed login.
    options.extra_config = {"MaxSessions 0"};
    Sshd server(options);
    SftpSession s;
    EXPECT_EQ(s.Logon(server), 30029);
    EXPECT_EQ(s.obj->State, Disconnected);
}

TEST(SftpLogon, IdleSessionWithKeepAliveOutlivesTheTimeout) {
    Sshd server;
    SftpSession s;
    s.itf->put_Timeout(5);
    // Shorter than the Timeout of 5, so the server's replies come in before it runs out. The 20
    // seconds below are four times that Timeout.
    s.itf->put_KeepAlive(2);
    ASSERT_EQ(s.Logon(server), 0);
    EXPECT_TRUE(s.StaysUp(std::chrono::seconds(20)));
    EXPECT_EQ(s.Count(Ev::Done), 0u);
}

TEST(SftpLogon, IdleSessionWithoutKeepAliveTimesOut) {
    Sshd server;
    SftpSession s;
    s.itf->put_Timeout(3);
    ASSERT_EQ(s.Logon(server), 0);
    // Waits far longer than the Timeout of 3, so a slow machine does not fail the test.
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1, std::chrono::seconds(60)));
    ASSERT_EQ(s.Count(Ev::Done), 1u);
    // 10060 is the Winsock code for a timed-out connection. Done reports it although no operation
    // was running.
    EXPECT_EQ(s.Last(Ev::Done).numbers.at(0), 10060);
    EXPECT_EQ(s.obj->State, Disconnected);
}

TEST(SftpLogon, ServerRequestsAndReKeysWhileIdleKeepTheSessionUp) {
    struct Case {
        const char* name;
        std::vector<std::string> config;
        bool rekeys;
    };
    const Case cases[] = {
        // The server's keep-alive is a channel request that wants an answer; without one it
        // gives up after three.
        {"server keep-alive", {"ClientAliveInterval 1", "ClientAliveCountMax 3"}, false},
        // The delayed compression started after the logon goes on through the re-key.
        {"re-key every two seconds", {"RekeyLimit 1M 2s", "ClientAliveInterval 1"}, true},
        {"re-key without compression", {"RekeyLimit 1M 2s", "Compression no"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SshdOptions options;
        options.extra_config = c.config;
        Sshd server(options);
        SftpSession s;
        s.itf->put_DebugFile(CComBSTR(Wide((server.dir() / "client.log").string())));
        ASSERT_EQ(s.Logon(server), 0);
        // Taken after the logon, so the first key exchange is already counted and only a re-key
        // can raise the number.
        const int before = s.obj->SshSocket->Transport().KeyExchangesDone();
        // Seven seconds are enough for both kinds of case: three unanswered keep-alives one second
        // apart would end the session sooner, and a two-second re-key limit passes about three
        // times.
        EXPECT_TRUE(s.StaysUp(std::chrono::seconds(7)))
            << s.obj->LastError << zev::harness::ReadFile(server.dir() / "sshd-output.log")
            << zev::harness::ReadFile(server.dir() / "client.log");
        // Stops the test here if the session is gone, because the next check dereferences the
        // socket.
        ASSERT_NE(s.obj->SshSocket, nullptr);
        if (c.rekeys) {
            EXPECT_GT(s.obj->SshSocket->Transport().KeyExchangesDone(), before);
        }
    }
}

TEST(SftpLogon, StalledServerEndsTheAttemptWithTheTimeout) {
    // A port that takes the connection and never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one. getsockname reads it back below,
    // which works only after bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // There is no accept: the system completes TCP connections for a listening socket by itself,
    // so the client connects and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    SftpSession s;
    s.itf->put_Timeout(2);
    ASSERT_EQ(s.Connect("127.0.0.1", ntohs(a.sin_port), SFTP), S_OK);
    ASSERT_TRUE(s.WaitFor(Ev::Connected, 1, std::chrono::seconds(60)));
    // 1460 is the Windows code ERROR_TIMEOUT. A timeout during the attempt arrives through
    // Connected, while an idle session reports 10060 through Done.
    EXPECT_EQ(s.Last(Ev::Connected).numbers.at(0), 1460);
    // The listening socket is closed only after this event. Closed sooner, it could reset the
    // connection and end the attempt for another reason than the Timeout.
    EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    ::close(fd);
}

}  // namespace
