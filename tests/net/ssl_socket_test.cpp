// The TLS socket against `openssl s_server`: protocol and cipher choices, the certificate
// events and the client certificate.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "component/BstrAnsi.h"
#include "component/CzevFtpKyrCom.h"
#include "component/certificate/Certificate.h"
#include "net/tls_context.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/tls_peer.h"
#include "tests/net/ssl_socket_support.h"
#include "tests/net/tls_offers.h"

namespace {

using tls_test::RecordingOwner;
using zev::harness::ServerCert;
using zev::harness::TestCa;
using zev::harness::TlsPeer;
using zev::harness::TlsPeerOptions;

TlsSocketSettings Trusting() {
    TlsSocketSettings settings;
    settings.certBag = TestCa::Get().ca_cert().string();
    settings.host = "127.0.0.1";
    return settings;
}

// Each row gets its own peer and owner, so no state of one handshake reaches the next. The peer's
// protocol limits what the server takes and secureMethod limits what the client offers; negotiated
// is where the two meet, or null where they don't.
TEST(SslSocket, EachProtocolChoice) {
    struct Case {
        const char* name;
        SecureMethodsEnum method;
        const char* peerProtocol;
        const char* peerCipher;
        const char* negotiated;  // null: the handshake fails with 60000
    };
    // The peers for TLS 1.0 and 1.1 run at security level 0, because OpenSSL 3 doesn't negotiate
    // these versions at level 1 or above. That also keeps the row that refuses 1.0 meaningful: the
    // server would take it, so the failure comes from the client's default.
    const Case cases[] = {
        {"TLS 1.0 when picked", TLSv1, "tls1", "DEFAULT:@SECLEVEL=0", "TLSv1"},
        {"TLS 1.1 when picked", TLSv11, "tls1_1", "DEFAULT:@SECLEVEL=0", "TLSv1.1"},
        {"TLS 1.2 when picked", TLSv12, "tls1_2", "", "TLSv1.2"},
        {"default takes 1.3", SSLv23, "", "", "TLSv1.3"},
        {"default meets a 1.2 server", SSLv23, "tls1_2", "", "TLSv1.2"},
        {"default never offers 1.0", SSLv23, "tls1", "DEFAULT:@SECLEVEL=0", nullptr},
        {"1.2 pinned, server only 1.3", TLSv12, "tls1_3", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeerOptions options;
        options.protocol = c.peerProtocol;
        options.cipher = c.peerCipher;
        TlsPeer peer(options);
        RecordingOwner owner;
        auto settings = Trusting();
        settings.secureMethod = c.method;
        owner.Open(settings, peer.port());
        // connectError starts at -1 and FdConnectSSL stores 0 or the error, so any value from 0 up
        // means the outcome was reported. Both success and failure end the wait here, and the rows
        // are told apart afterwards.
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
        if (c.negotiated == nullptr) {
            EXPECT_EQ(owner.connectError, 60000);
            EXPECT_STRNE(owner.socket->LastTlsError(), "");
            // Without a common version the handshake ends before the server shows its certificate,
            // so the host must not be asked about one.
            EXPECT_EQ(owner.certificateEvents, 0);
            continue;
        }
        ASSERT_EQ(owner.connectError, 0) << owner.socket->LastTlsError();
        EXPECT_EQ(owner.protocol, c.negotiated);
        EXPECT_EQ(owner.socket->TlsState, CSSLSocket::kEstablished);
        EXPECT_GE(owner.sends, 1);
        // The peer returns each line reversed. Waiting for "olleh" instead of "hello" proves that
        // the line was decrypted, handled by the server and sent back, so data flows both ways.
        EXPECT_TRUE(owner.Echo("hello", "olleh"));
    }
}

TEST(SslSocket, MethodsOpenSsl3NoLongerHasGiveNoConnection) {
    for (SecureMethodsEnum method : {SSLv2, SSLv3}) {
        RecordingOwner owner;
        TlsSocketSettings settings;
        settings.secureMethod = method;
        CProxySocketSSL socket(&owner, settings);
        // Asked straight after construction, with no Create or Connect, so the unusable method
        // shows before any network traffic.
        EXPECT_FALSE(socket.HasConnection());
    }
}

// The peer keeps its default options, so the client's cipherList or encryption decides the suite.
// Rows with an encryption leave the list empty, and rows with a list use encAny, so only one of
// the two settings is tested at a time.
TEST(SslSocket, CipherChoices) {
    struct Case {
        const char* name;
        const char* cipherList;
        EncryptionsEnum encryption;
        std::string cipher;  // empty: the handshake fails with 60000
        const char* protocol;
    };
    // DHE suites are the first a hardened system configuration takes away.
    const std::string dheSuite = tls_test::SuiteAgreedForEncryption(encDH);
    // A system configuration may take the older TLS 1.2 suites away too: name one it keeps.
    const std::string hostSuite = tls_test::OfferedTls12RsaSuite();
    // An empty cipher marks a row that must fail. dheSuite may itself be empty when the system
    // configuration removes DHE; the DH row then expects error 60000 and isn't skipped.
    const Case cases[] = {
        {"host's list", hostSuite.c_str(), encAny, hostSuite, "TLSv1.2"},
        {"host's list that matches nothing", "NO-SUCH-CIPHER", encAny, "", nullptr},
        {"AES-128 limits TLS 1.3 too", "", encAES128, "TLS_AES_128_GCM_SHA256", "TLSv1.3"},
        {"AES-256 limits TLS 1.3 too", "", encAES256, "TLS_AES_256_GCM_SHA384", "TLSv1.3"},
        {"Blowfish enables nothing", "", encBLOWFISH, "", nullptr},
        {"RC4 is gone", "", encRC4, "", nullptr},
        {"DH keeps to TLS 1.2, when the library offers it", "", encDH, dheSuite, "TLSv1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This compares pointers, not text, and must stay so. Only the first row holds hostSuite's
        // own buffer; when hostSuite is empty, comparing text would match the "" of the encryption
        // rows as well and skip them all.
        if (c.cipherList == hostSuite.c_str() && hostSuite.empty()) continue;  // none to name
        TlsPeer peer;
        RecordingOwner owner;
        auto settings = Trusting();
        settings.cipherList = c.cipherList;
        settings.encryption = c.encryption;
        owner.Open(settings, peer.port());
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
        // Leaving early here also keeps the null protocol of the failing rows out of the string
        // comparison further down.
        if (c.cipher.empty()) {
            EXPECT_EQ(owner.connectError, 60000);
            EXPECT_STRNE(owner.socket->LastTlsError(), "");
            continue;
        }
        ASSERT_EQ(owner.connectError, 0) << owner.socket->LastTlsError();
        EXPECT_EQ(owner.cipher, c.cipher);
        EXPECT_EQ(owner.protocol, c.protocol);
        EXPECT_TRUE(owner.Echo("cipher", "rehpic"));
    }
}

// Under the narrowed configuration the TLS tests are run with once more, the library's own
// default lists must show it, or that run proves nothing.
TEST(SslSocket, NarrowedConfigurationTakesDheAway) {
    // Only the variable's presence counts; even an empty value turns the test on.
    if (std::getenv("ZEV_TLS_POLICY_NARROWED") == nullptr)
        GTEST_SKIP() << "only under the narrowed OpenSSL configuration";
    EXPECT_FALSE(tls_test::DefaultServerListHasKeyExchange(NID_kx_srp));  // the marker
    EXPECT_FALSE(tls_test::DefaultServerListHasKeyExchange(NID_kx_dhe));
    // This empty result is what turns the DH row of CipherChoices into an expected failure under
    // the same configuration.
    EXPECT_EQ(tls_test::SuiteAgreedForEncryption(encDH), "");
}

// The socket offers an answer based on its own checks, and the host may overrule it in either
// direction. offered is the value before the host's answer, connectError the result after it; an
// unset hostAnswer leaves the offer as it is.
TEST(SslSocket, HostCertificateAcceptStartsFromTheChecks) {
    struct Case {
        const char* name;
        ServerCert cert;
        bool trustCa;
        std::optional<bool> hostAnswer;
        bool offered;
        LONG code;
        int connectError;
    };
    // Overruling changes the outcome, not the finding: the accepted self-signed certificate still
    // reports 50018 with an offer of false, yet connects with 0. A refusal ends with 10053 whether
    // the checks or the host caused it, unlike the 60000 of a handshake that fails by itself.
    const Case cases[] = {
        {"from the test CA through the bag", ServerCert::Trusted, true, {}, true, 0, 0},
        {"CA not trusted", ServerCert::Trusted, false, {}, false, 50020, 10053},
        {"self-signed", ServerCert::SelfSigned, true, {}, false, 50018, 10053},
        {"self-signed, accepted by the host", ServerCert::SelfSigned, true, true, false, 50018, 0},
        {"other host's certificate", ServerCert::WrongName, true, {}, false, 50064, 10053},
        {"trusted, refused by the host", ServerCert::Trusted, true, false, true, 0, 10053},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeerOptions options;
        options.cert = c.cert;
        TlsPeer peer(options);
        RecordingOwner owner;
        owner.acceptCertificate = c.hostAnswer;
        auto settings = Trusting();
        // The server's certificate stays the same as in the first row; only the client's knowledge
        // of the CA is taken away.
        if (!c.trustCa) settings.certBag.clear();
        owner.Open(settings, peer.port());
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
        // The host is asked once per handshake, whatever the checks found.
        EXPECT_EQ(owner.certificateEvents, 1);
        EXPECT_EQ(owner.offeredAccept, c.offered);
        EXPECT_EQ(owner.certificateCode, c.code);
        EXPECT_EQ(owner.connectError, c.connectError);
        if (c.connectError == 0) {
            EXPECT_TRUE(owner.Echo("cert", "trec"));
        }
    }
}

// Protocol and cipher are put to the host before the certificate is. Refusing them gives the same
// 10053 as a refused certificate, so the event count is what shows where the handshake stopped.
TEST(SslSocket, CryptoInformationRefusedEndsBeforeTheCertificate) {
    TlsPeer peer;
    RecordingOwner owner;
    owner.acceptCrypto = false;
    owner.Open(Trusting(), peer.port());
    ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
    EXPECT_EQ(owner.connectError, 10053);
    EXPECT_EQ(owner.certificateEvents, 0);
}

TEST(SslSocket, ExplicitControlChannelReportsThePseudoReplyOnce) {
    TlsPeer peer;
    RecordingOwner owner;
    // Plain TCP first, as before AUTH; then the owner starts TLS.
    owner.socket = std::make_unique<CProxySocketSSL>(&owner, Trusting());
    auto& socket = *owner.socket;
    // Set before TLS starts, so that the end of the handshake is announced through
    // AppendControlReply.
    socket.m_controlChannel = true;
    socket.Create(AF_INET, SOCK_STREAM, 0);
    socket.AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
    socket_test::ExpectStarted(socket.Connect("127.0.0.1", peer.port()));
    // This is the plain TCP connect being reported, which leaves connectError at 0 although no TLS
    // has begun.
    ASSERT_TRUE(owner.WaitConnected());
    EXPECT_EQ(socket.TlsState, CSSLSocket::kPlain);
    socket.BeginTls(true);
    // The TCP connect was already reported, so the test calls FDConnect itself to set the
    // handshake going.
    socket.FDConnect(0);
    // WaitConnected would return at once here, because connectError is still 0 from the plain
    // connect. The pseudo reply is the sign that the handshake is through.
    ASSERT_TRUE(socket_test::PumpUntil([&] { return !owner.controlReplies.empty(); }));
    // Dispatches what is still queued, so that a second pseudo reply would show in the exact
    // comparison that follows.
    socket_test::PumpPending();
    EXPECT_EQ(owner.controlReplies, "220 TLS Successfull\r\n");
    EXPECT_EQ(socket.TlsState, CSSLSocket::kEstablished);
    EXPECT_TRUE(owner.Echo("control", "lortnoc"));
}

TEST(SslSocket, ClientCertificateFromPkcs12WhenDemanded) {
    const auto& files = TestCa::Get().client();
    ICertificate* raw = nullptr;
    ASSERT_EQ(
        CCertificate::CreateInstance(nullptr, IID_ICertificate, reinterpret_cast<void**>(&raw)),
        S_OK);
    CBstrAnsi name, password;
    name.AssignUtf8Str(files.p12.c_str());
    password.AssignUtf8Str(files.p12_password.c_str());
    VARIANT pw;
    VariantInit(&pw);
    pw.vt = VT_BSTR;
    pw.bstrVal = password.Get();
    ASSERT_EQ(raw->Load(name.Get(), pw), S_OK);
    ClientCredentials credentials;
    // The result is kept in a bool so that Release runs in both cases; an ASSERT at this point
    // would leave the function with the object still held.
    const bool loaded = LoadClientCertificate(raw, true, credentials).Ok();
    raw->Release();
    ASSERT_TRUE(loaded);

    TlsPeerOptions options;
    options.demand_client_cert = true;
    TlsPeer peer(options);
    RecordingOwner owner;
    auto& socket = owner.Open(Trusting(), peer.port());
    // The credentials can still be set after Open, because no message has been dispatched since
    // the connect began. The handshake only advances once WaitConnected pumps.
    ASSERT_TRUE(socket.SetupCertificates(credentials));
    ASSERT_TRUE(owner.WaitConnected()) << socket.LastTlsError();
    // Under TLS 1.3 the client can finish its handshake before the server has judged the client
    // certificate, so only the echo proves that it was accepted.
    EXPECT_TRUE(owner.Echo("client", "tneilc"));
}

// User plus system time of the whole process, all threads included. For example, 1 s and 250000 µs
// of user time with 0 s and 500000 µs of system time give 1.75.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(SslSocket, IdleSessionCostsNoCpu) {
    TlsPeer peer;
    RecordingOwner owner;
    owner.Open(Trusting(), peer.port());
    ASSERT_TRUE(owner.WaitConnected());
    // Session tickets that a TLS 1.3 server sends after the handshake come before the echo in the
    // stream. Once the echo is here they have been read and can't disturb the counters taken
    // below.
    ASSERT_TRUE(owner.Echo("idle", "eldi"));
    socket_test::PumpPending();
    const int reads = owner.reads, sends = owner.sends;
    const double before = CpuSeconds();
    // Nothing arrives: the wait runs out its bound.
    EXPECT_FALSE(
        socket_test::PumpUntil([&] { return owner.Ended(); }, std::chrono::milliseconds(500)));
    // A loop spinning through the 500 ms wait would use close to 0.5 s of CPU. PumpUntil sleeps up
    // to 50 ms at a time, so an idle session stays far below the limit.
    EXPECT_LT(CpuSeconds() - before, 0.1);
    EXPECT_EQ(owner.reads, reads);
    EXPECT_EQ(owner.sends, sends);
}

TEST(SslSocket, ConnectErrorsReachTheOwnerBeforeAnyHandshake) {
    // Every name is unknown to the test's resolver.
    socket_test::ResolverNames names({});
    struct Case {
        const char* name;
        const char* host;
        USHORT port;
        int error;
    };
    const Case cases[] = {
        {"closed port", "127.0.0.1", socket_test::ClosedPort(), WSAECONNREFUSED},
        {"unresolvable name", "no-such-host.invalid", 21, WSAHOST_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        auto settings = Trusting();
        settings.implicitFtps = true;
        owner.socket = std::make_unique<CProxySocketSSL>(&owner, settings);
        auto& socket = *owner.socket;
        socket.Create(AF_INET, SOCK_STREAM, 0);
        socket.AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        // TLS is requested before the connect, as Open does it, so a handshake would follow if the
        // connection came up.
        socket.BeginTls(true);
        // Connect may only report that it is in progress, even for a name that won't resolve. The
        // real error reaches the owner later through FdConnectSSL.
        const int started = socket.Connect(c.host, c.port);
        if (started == SOCKET_ERROR) {
            EXPECT_EQ(socket.LastError, WSAEWOULDBLOCK);
        }
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
        EXPECT_EQ(owner.connectError, c.error);
        EXPECT_EQ(owner.certificateEvents, 0);
    }
}

TEST(SslSocket, DebugLogNeverShowsPasswordsOrAccounts) {
    zev::harness::TempDir dir("zev-tlslog");
    TlsPeer peer;
    RecordingOwner owner;
    // Set before Open so that the path is there whenever the socket asks for it. The directory is
    // declared before the owner and is therefore removed after the socket is gone.
    owner.debugFile = (dir.path() / "debug.log").string();
    owner.Open(Trusting(), peer.port());
    ASSERT_TRUE(owner.WaitConnected());
    // The four lines have 14, 13, 11 and 6 bytes, 44 in all. The log must give this full count
    // although it leaves the arguments of PASS and acct out; the lower-case acct checks that the
    // case of a command doesn't matter.
    const std::string secrets = "USER someone\r\nPASS s3cret\r\nacct 0815\r\nNOOP\r\n";
    ASSERT_EQ(owner.socket->Send(secrets.data(), static_cast<int>(secrets.size()), 0),
              static_cast<int>(secrets.size()));
    // None of the lines sent before contains an x, so this waits for a new reply. By then the
    // socket has received something, which the FDReceive entry looked for below depends on.
    ASSERT_TRUE(owner.Echo("x", "x"));
    std::ifstream in(owner.debugFile);
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    EXPECT_NE(text.find("xxx SSLSocket::FDReceive\r\n"), std::string::npos);
    EXPECT_NE(text.find("*** Sending 44 bytes: USER someone\r\nPASS\r\nacct\r\nNOOP\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("0815"), std::string::npos);
}

TEST(SslSocket, CipherListNamesTheContextsCiphersInOrder) {
    struct Case {
        SecureMethodsEnum method;
        const char* first;
        const char* also;
    };
    // The TLS 1.2 suite looked for is one the system's configuration keeps.
    const std::string tls12Suite = tls_test::OfferedTls12RsaSuite();
    const Case cases[] = {{SSLv23, "TLS_AES_256_GCM_SHA384:", ":ECDHE-RSA-AES256-GCM-SHA384:"},
                          {TLSv12, "TLS_AES_256_GCM_SHA384:", tls12Suite.c_str()},
                          {SSLv2, "", ""}};
    for (const Case& c : cases) {
        const std::string list = TlsCipherListText(c.method);
        if (*c.first == '\0') {
            EXPECT_EQ(list, "");
        }  // a method OpenSSL 3 no longer has
        // rfind with position 0 tests for a prefix: it matches at the very start of the list or
        // not at all.
        EXPECT_EQ(list.rfind(c.first, 0), 0u) << list;
        // Colons on both sides make the search match whole suite names, not the tail of a longer
        // one. The SSLv2 row passes too: its empty name becomes "::", and so does its empty list.
        const std::string also = *c.also == ':' ? c.also : ":" + std::string(c.also) + ":";
        EXPECT_NE((":" + list + ":").find(also), std::string::npos) << list;
    }

    // The property is built on its first read and kept.
    IzevFtpKyrCom* object = nullptr;
    ASSERT_EQ(CzevFtpKyrCom::CreateInstance(nullptr, IID_IzevFtpKyrCom,
                                            reinterpret_cast<void**>(&object)),
              S_OK);
    BSTR first = nullptr;
    ASSERT_EQ(object->get_SSLCipherList(&first), S_OK);
    CBstrAnsi text;
    text.Attach(first);
    // No method has been set on the object yet, so this compares its starting list with the one
    // for SSLv23.
    EXPECT_EQ(std::string(text.GetUtf8()), TlsCipherListText(SSLv23));
    ASSERT_EQ(object->put_SecureMethod(TLSv12), S_OK);
    BSTR second = nullptr;
    ASSERT_EQ(object->get_SSLCipherList(&second), S_OK);
    CBstrAnsi again;
    again.Attach(second);
    EXPECT_EQ(std::string(again.GetUtf8()), std::string(text.GetUtf8()));
    object->Release();
}

// The owner resets its socket inside FdConnectSSL, while the socket's own methods are still on the
// call stack. After that callback they must not touch the object again, whichever path led to it.
TEST(SslSocket, OwnerMayDeleteTheSocketWhenTheHandshakeFails) {
    TlsPeerOptions options;
    options.protocol = "tls1_3";
    TlsPeer peer(options);
    auto settings = Trusting();
    settings.secureMethod = TLSv12;  // the server refuses it
    {                                // the handshake driven by notifications
        RecordingOwner owner;
        owner.deleteOnConnectError = true;
        owner.Open(settings, peer.port());
        ASSERT_TRUE(socket_test::PumpUntil([&] { return owner.connectError >= 0; }));
        EXPECT_EQ(owner.connectError, 60000);
        EXPECT_EQ(owner.socket, nullptr);
        // Messages posted for the deleted socket may still be queued; dispatching them must not
        // reach the old object.
        socket_test::PumpPending();
    }
    {  // driven by the owner's reads, as the reply reader may do
        RecordingOwner owner;
        owner.deleteOnConnectError = true;
        owner.socket = std::make_unique<CProxySocketSSL>(&owner, settings);
        // A raw pointer for the calls below. It dangles once the owner resets its socket, so the
        // loop checks owner.socket before each use.
        CProxySocketSSL* socket = owner.socket.get();
        socket->Create(AF_INET, SOCK_STREAM, 0);
        socket->AsyncSelect(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        socket_test::ExpectStarted(socket->Connect("127.0.0.1", peer.port()));
        ASSERT_TRUE(owner.WaitConnected());
        // Clears the 0 that the plain connect left, so the value checked at the end can only come
        // from the handshake.
        owner.connectError = -1;
        socket->BeginTls(true);
        char block[16];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Nothing is dispatched in this loop; MsgWaitForMultipleObjects only waits. The handshake
        // can therefore advance through Receive alone.
        while (owner.socket && std::chrono::steady_clock::now() < deadline) {
            // The call that meets the failure deletes the socket and still returns as if it had to
            // wait. The error is then read with WSAGetLastError, since the socket's own LastError
            // may be gone with it.
            EXPECT_EQ(socket->Receive(block, sizeof block, 0), SOCKET_ERROR);
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        EXPECT_EQ(owner.connectError, 60000);
        EXPECT_EQ(owner.socket, nullptr);
        socket_test::PumpPending();
    }
}

}  // namespace
