// SFTP sessions of the main object against OpenSSH's sshd: the logon with each method and
// Authentication value, blocking and not, the Banner, LoginChallenge through PAM, refused
// channels, keep-alive and Timeout, re-keys and server requests while idle, and Disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/ClassFactory.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"
#include "net/proxy_socket_ssh.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/harness.h"

namespace {

using zev::harness::Sshd;
using zev::harness::SshdOptions;
using zev::test::Arg;
using zev::test::Ev;
using zev::test::Wide;

constexpr char kUser[] = "peertest";
constexpr char kPassword[] = "Peer-Pass-1";

// Makes our Certificate class the one the main object finds by its class id.
struct CertificateClassRegistration {
    CertificateClassRegistration() {
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IUnknown* factory = nullptr;
        EXPECT_EQ(CClassFactory::Create(&CCertificate::CreateInstance, IID_IUnknown,
                                        reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(CoRegisterClassObject(CertificateClassId, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        factory->Release();
    }
    ~CertificateClassRegistration() {
        CoRevokeClassObject(cookie);
        CoUninitialize();
    }
    DWORD cookie = 0;
};

// A client key pair made by ssh-keygen in PEM form, readable by the test user's sshd.
struct ClientKey {
    ClientKey(const std::filesystem::path& folder, const std::string& type,
              const std::string& passphrase = "") {
        file = folder / ("id_" + type + (passphrase.empty() ? "" : "_locked"));
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::filesystem::remove(file.string() + ".pub", ignored);
        auto r = zev::harness::RunCommand({"/usr/bin/ssh-keygen", "-q", "-m", "PEM", "-t", type,
                                           "-N", passphrase, "-f", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        publicLine = zev::harness::ReadFile(file.string() + ".pub");
    }
    std::filesystem::path file;
    std::string publicLine;
};

// An sshd whose authorized keys are the given ones, for the test user.
struct KeyServer {
    KeyServer(const std::filesystem::path& folder, const std::vector<const ClientKey*>& keys,
              SshdOptions options = {}) {
        std::string lines;
        for (const ClientKey* key : keys) lines += key->publicLine;
        const auto file = folder / "authorized_keys";
        zev::harness::WriteFile(file, lines);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        options.legacy = true;  // ssh-rsa and ssh-dss signatures accepted
        options.extra_config.push_back("AuthorizedKeysFile " + file.string());
        server = std::make_unique<Sshd>(options);
    }
    std::unique_ptr<Sshd> server;
};

struct SftpSession : zev::test::ObjectSession {
    SftpSession() {
        SetLogin(kUser, kPassword);
        itf->put_Timeout(30);
        // Connect checks the properties before its arguments.
        itf->put_Protocol(SFTP);
        // The host knows the server: every host key it is shown is accepted.
        sink.action = [this](DISPID id, DISPPARAMS* params) {
            if (id == Ev::HostFingerprint) {
                *params->rgvarg[0].pboolVal = VARIANT_TRUE;
            } else if (id == Ev::LoginChallenge) {
                VARIANT& response = params->rgvarg[0];
                challenges.push_back(params->rgvarg[1].bstrVal
                                         ? std::u16string(params->rgvarg[1].bstrVal)
                                         : std::u16string());
                prefills.push_back(*response.pbstrVal ? std::u16string(*response.pbstrVal)
                                                      : std::u16string());
                if (answer) {
                    SysFreeString(*response.pbstrVal);
                    *response.pbstrVal = SysAllocString(answer->c_str());
                }
            }
            if (also) also(id, params);
        };
    }
    LONG Logon(const Sshd& server, bool blocking = false) {
        itf->put_Blocking(blocking ? VARIANT_TRUE : VARIANT_FALSE);
        const size_t before = Count(Ev::Connected);
        const HRESULT hr = Connect(server.host(), server.port(), SFTP);
        if (blocking) {
            // The blocking Connect returns once the logon has ended.
            EXPECT_EQ(Count(Ev::Connected), before + 1);
            if (FAILED(hr)) return obj->LastError;
        } else if (FAILED(hr)) {
            return obj->LastError ? obj->LastError : -1;
        }
        if (!WaitFor(Ev::Connected, before + 1, std::chrono::seconds(60))) return -1;
        return Last(Ev::Connected).numbers.at(0);
    }
    std::u16string RemotePath() {
        BSTR path = nullptr;
        itf->get_RemotePath(&path);
        std::u16string out = path ? std::u16string(path, SysStringLen(path)) : u"";
        SysFreeString(path);
        return out;
    }
    // Pumps for a while; false when the session ended meanwhile.
    bool StaysUp(std::chrono::seconds span) {
        const size_t before = Count(Ev::Disconnected);
        socket_test::PumpUntil([&] { return Count(Ev::Disconnected) > before; },
                                          std::chrono::duration_cast<std::chrono::milliseconds>(span));
        return Count(Ev::Disconnected) == before && obj->State == Connected;
    }
    void UseKey(const ClientKey& key, const std::string& passphrase = "") {
        ICertificate* certificate = nullptr;
        ASSERT_EQ(CoCreateInstance(CertificateClassId, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICertificate, reinterpret_cast<void**>(&certificate)),
                  S_OK);
        Arg password(Wide(passphrase));
        ASSERT_EQ(certificate->LoadKey(CComBSTR(Wide(key.file.string())), password), S_OK);
        ASSERT_EQ(itf->putref_Certificate(certificate), S_OK);
        certificate->Release();
    }

    std::vector<std::u16string> challenges, prefills;
    std::optional<std::u16string> answer;
    TestEventSink::Action also;
};

const std::u16string kHome = u"/home/peertest";

TEST(SftpLogon, PasswordLogsOnBlockingAndNotAndDisconnects) {
    Sshd server;
    for (bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        SftpSession s;
        ASSERT_EQ(s.Logon(server, blocking), 0);
        EXPECT_EQ(s.obj->State, Connected);
        EXPECT_EQ(s.RemotePath(), kHome);
        EXPECT_NE(s.obj->SshSocket, nullptr);
        EXPECT_EQ(s.obj->ActiveControlSocket, static_cast<CzevWinSocket*>(s.obj->SshSocket));
        EXPECT_EQ(s.Count(Ev::HostFingerprint), 1u);
        EXPECT_EQ(s.Count(Ev::LoginChallenge), 0u);
        EXPECT_EQ(s.itf->Disconnect(Arg(LONG(1))), S_OK);
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.Count(Ev::Disconnected), 1u);
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

TEST(SftpLogon, AuthenticationFailuresEndTheAttemptWithTheirCodes) {
    struct Case {
        const char* name;
        std::vector<std::string> config;
        std::string password;
        LONG code;
    };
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
        ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1));
        EXPECT_EQ(s.obj->State, Disconnected);
        EXPECT_EQ(s.obj->LastError, c.code);
        EXPECT_EQ(s.Count(Ev::Connected), 1u);
    }
}

TEST(SftpLogon, EmptyPasswordAsksTheHost) {
    Sshd server;
    for (const std::u16string& answer : {std::u16string(u"Peer-Pass-1"), std::u16string(u"")}) {
        SftpSession s;
        s.SetLogin(kUser, "");
        s.answer = answer;
        EXPECT_EQ(s.Logon(server), answer.empty() ? 30016 : 0);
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

TEST(SftpLogon, KeysOnlyWithoutAnRsaOrDsaKeyNeverSendsThePassword) {
    CertificateClassRegistration registration;
    zev::harness::TempDir folder("zev-sftp-keys");
    const ClientKey ecdsa(folder.path(), "ecdsa");
    const ClientKey rsa(folder.path(), "rsa");
    KeyServer keys(folder.path(), {&rsa});
    SftpSession s;
    s.UseKey(ecdsa);
    s.itf->put_Authentication(authCertificate);
    // The right password would log on, were it sent.
    EXPECT_EQ(s.Logon(*keys.server), 30045);
    EXPECT_EQ(s.Count(Ev::LoginChallenge), 0u);
    const std::string log = zev::harness::ReadFile(keys.server->dir() / "sshd-output.log");
    EXPECT_EQ(log.find("Accepted password"), std::string::npos);
    EXPECT_EQ(log.find("Failed password"), std::string::npos);
}

TEST(SftpLogon, KeyboardInteractiveThroughPam) {
    SshdOptions options;
    options.pam_service = "peertest-ftp";
    options.extra_config = {"PasswordAuthentication no"};
    Sshd server(options);
    struct Case {
        const char* name;
        std::string password;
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
        EXPECT_NE(s.challenges[0].find(u"assword"), std::u16string::npos);
        EXPECT_EQ(s.prefills[0], Wide(c.password));
        if (c.code == 0) EXPECT_EQ(s.RemotePath(), kHome);
    }
}

TEST(SftpLogon, BannerArrivesAsUnicodeText) {
    zev::harness::TempDir folder("zev-sftp-banner");
    const auto banner = folder.Write("banner.txt", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93 Zugang\n");
    SshdOptions options;
    options.extra_config = {"Banner " + banner.string()};
    Sshd server(options);
    SftpSession s;
    ASSERT_EQ(s.Logon(server), 0);
    ASSERT_EQ(s.Count(Ev::Banner), 1u);
    EXPECT_EQ(s.Last(Ev::Banner).texts.at(0), u"Grüße ✓ Zugang\n");
}

TEST(SftpLogon, RefusedSessionChannelEndsTheAttempt) {
    SshdOptions options;
    options.extra_config = {"MaxSessions 0"};
    Sshd server(options);
    SftpSession s;
    EXPECT_EQ(s.Logon(server), 30029);
    EXPECT_EQ(s.obj->State, Disconnected);
}

TEST(SftpLogon, ProxyTypeIsRefusedAtOnce) {
    Sshd server;
    SftpSession s;
    s.itf->put_ProxyType(ProxySocks5);
    s.itf->put_ProxyHostname(CComBSTR(u"127.0.0.1"));
    EXPECT_EQ(s.Connect(server.host(), server.port(), SFTP), HRESULT(0x800A0000u | 30038u));
    EXPECT_EQ(s.obj->State, Disconnected);
    EXPECT_EQ(s.obj->ActiveControlSocket, nullptr);
}

TEST(SftpLogon, IdleSessionWithKeepAliveOutlivesTheTimeout) {
    Sshd server;
    SftpSession s;
    s.itf->put_Timeout(5);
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
    ASSERT_TRUE(s.WaitFor(Ev::Disconnected, 1, std::chrono::seconds(60)));
    ASSERT_EQ(s.Count(Ev::Done), 1u);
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
        const int before = s.obj->SshSocket->Transport().KeyExchangesDone();
        EXPECT_TRUE(s.StaysUp(std::chrono::seconds(7)))
            << s.obj->LastError << zev::harness::ReadFile(server.dir() / "sshd-output.log")
            << zev::harness::ReadFile(server.dir() / "client.log");
        ASSERT_NE(s.obj->SshSocket, nullptr);
        if (c.rekeys) EXPECT_GT(s.obj->SshSocket->Transport().KeyExchangesDone(), before);
    }
}

TEST(SftpLogon, StalledServerEndsTheAttemptWithTheTimeout) {
    // A port that takes the connection and never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    SftpSession s;
    s.itf->put_Timeout(2);
    ASSERT_EQ(s.Connect("127.0.0.1", ntohs(a.sin_port), SFTP), S_OK);
    ASSERT_TRUE(s.WaitFor(Ev::Connected, 1, std::chrono::seconds(60)));
    EXPECT_EQ(s.Last(Ev::Connected).numbers.at(0), 1460);
    EXPECT_TRUE(s.WaitFor(Ev::Disconnected, 1));
    ::close(fd);
}

}  // namespace
