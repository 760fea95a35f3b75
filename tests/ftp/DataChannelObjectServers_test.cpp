// The data channel of the main object against real servers: GetFile and PutFile over passive
// and active connections (PASV, EPSV, PORT, EPRT), in the clear and protected, files of 0 bytes
// to 50 MB compared by checksum, and the control session's TLS resumed on every data
// connection (vsftpd refuses data connections without that) on TLS 1.2 and 1.3.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/proxy_socket_ssl.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

// Bytes that differ from position to position, so a lost, doubled or shifted piece shows.
std::string Content(size_t size) {
    return zev::transfer_test::Noise(size, static_cast<unsigned>(size));
}
using zev::transfer_test::Sha256;

struct Mode {
    const char* name;
    bool passive;
    bool extended;  // EPSV / EPRT (UseIPv6 over the IPv4 control connection)
};
constexpr Mode kModes[] = {
    {"PASV", true, false}, {"EPSV", true, true}, {"PORT", false, false}, {"EPRT", false, true}};

void UseMode(ObjectSession& s, const Mode& mode) {
    s.itf->put_Passive(mode.passive ? VARIANT_TRUE : VARIANT_FALSE);
    s.obj->UseIPv6 = mode.extended;
}

// Downloads remote into dir/name and uploads it back as remote + ".up"; both compared with
// the content by checksum. Returns false when a transfer did not end with Done(0).
void RoundTrip(ObjectSession& s, const FtpServer& server, const TempDir& dir,
               const std::string& remote, const std::string& content) {
    const std::string local = (dir.path() / (remote + ".down")).string();
    ASSERT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(Wide(remote))); },
                          std::chrono::seconds(180)),
              0)
        << std::string(s.obj->LastErrorText.View().begin(), s.obj->LastErrorText.View().end());
    const std::string downloaded = ReadFile(local);
    EXPECT_EQ(downloaded.size(), content.size());
    EXPECT_EQ(Sha256(downloaded), Sha256(content));

    const std::string back = remote + ".up";
    ASSERT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(Wide(back))); },
                          std::chrono::seconds(180)),
              0);
    const std::string uploaded = ReadFile(server.root() / back);
    EXPECT_EQ(uploaded.size(), content.size());
    EXPECT_EQ(Sha256(uploaded), Sha256(content));
}

struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>(FtpServerOptions)> start;
    FtpTls tls;
    LONG protocol;
    // proftpd 1.3.8 accepts each TLS 1.3 session once and hands out no new one on an upload's
    // data connection, so a session of many uploads runs out of sessions to resume there.
    SecureMethodsEnum method = SSLv23;
};

std::unique_ptr<FtpServer> Start(const ServerCase& c) {
    FtpServerOptions options;
    options.tls = c.tls;
    return c.start(options);
}

std::vector<ServerCase> Servers() {
    const ServerStart vs = Starts<Vsftpd>(), pro = Starts<Proftpd>(), pure = Starts<PureFtpd>();
    return {
        {"vsftpd plain", vs, FtpTls::None, FTP},
        {"vsftpd explicit, protected data", vs, FtpTls::Explicit, FTPSwithdata},
        {"proftpd plain", pro, FtpTls::None, FTP},
        {"proftpd explicit, protected data", pro, FtpTls::Explicit, FTPSwithdata, TLSv12},
        {"proftpd implicit, protected data", pro, FtpTls::Implicit, FTPSimplicit, TLSv12},
        {"pure-ftpd plain", pure, FtpTls::None, FTP},
        {"pure-ftpd explicit, protected data", pure, FtpTls::Explicit, FTPSwithdata},
    };
}

// Every mode with the sizes around the 32768-byte read piece, on one control connection.
TEST(DataChannelObjectServers, EveryModeMovesSmallFilesWhole) {
    const size_t sizes[] = {0, 1, 32767, 32768, 32769};
    for (const ServerCase& c : Servers()) {
        SCOPED_TRACE(c.name);
        auto server = Start(c);
        ObjectSession s;
        s.itf->put_SecureMethod(c.method);
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        TempDir dir;
        for (const Mode& mode : kModes) {
            UseMode(s, mode);
            for (size_t size : sizes) {
                SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size));
                const std::string content = Content(size);
                const std::string name = std::string("f") + mode.name + std::to_string(size);
                server->AddFile(name, content);
                RoundTrip(s, *server, dir, name, content);
                if (HasFatalFailure()) {
                    std::cerr << server->Logs();
                    return;
                }
            }
        }
    }
}

TEST(DataChannelObjectServers, FiftyMegabytesBothWaysPassiveAndActive) {
    const std::string content = Content(50u << 20);
    for (const ServerCase& c : {Servers()[0], Servers()[1]}) {
        SCOPED_TRACE(c.name);
        auto server = Start(c);
        server->AddFile("big", content);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        TempDir dir;
        for (const Mode& mode : {kModes[0], kModes[2]}) {
            SCOPED_TRACE(mode.name);
            UseMode(s, mode);
            RoundTrip(s, *server, dir, "big", content);
        }
    }
}

// vsftpd with require_ssl_reuse: six transfers on one control connection, each data
// connection resuming the control session, on TLS 1.2 and on TLS 1.3.
TEST(DataChannelObjectServers, VsftpdSessionReuseOnEveryDataConnection) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    options.extra_config = {"require_ssl_reuse=YES"};
    Vsftpd server(options);
    for (const auto& [method, version] : {std::pair{TLSv12, "TLSv1.2"}, {SSLv23, "TLSv1.3"}}) {
        SCOPED_TRACE(version);
        ObjectSession s;
        s.itf->put_SecureMethod(method);
        ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
        TempDir dir;
        // Read inside the event, while the data connection's session is there to ask.
        int reused = 0;
        s.sink.action = [&](DISPID id, DISPPARAMS*) {
            if (id == Ev::CryptoInformation && s.obj->DataSocket &&
                s.obj->DataSocket->TlsState != CSSLSocket::kPlain &&
                s.obj->DataSocket->SessionReused())
                ++reused;
        };
        for (int i = 0; i < 6; ++i) {
            const Mode& mode = kModes[i % 4];
            SCOPED_TRACE(mode.name);
            UseMode(s, mode);
            const std::string name = "r" + std::to_string(i) + version;
            const std::string content = Content(40000 + i);
            server.AddFile(name, content);
            const size_t cryptoBefore = s.Count(Ev::CryptoInformation);
            const std::string local = (dir.path() / name).string();
            ASSERT_EQ(
                s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(Wide(name))); }), 0);
            EXPECT_EQ(Sha256(ReadFile(local)), Sha256(content));
            // The data connection's handshake reported its protocol.
            ASSERT_GT(s.Count(Ev::CryptoInformation), cryptoBefore);
            EXPECT_EQ(s.Last(Ev::CryptoInformation).texts.at(0), Wide(version));
        }
        s.sink.action = nullptr;
        EXPECT_EQ(reused, 6);
    }
}

// Protected data on every server, TLS 1.2 and 1.3, passive and active: a listing (its
// connection is made before LIST), a download and an upload, each data connection's handshake
// started once its command is out. A fresh session per mode: proftpd resumes each TLS 1.3
// session only once.
TEST(DataChannelObjectServers, ProtectedDataOnEveryServerBothTlsVersions) {
    const ServerStart vs = Starts<Vsftpd>(), pro = Starts<Proftpd>(), pure = Starts<PureFtpd>(),
                      py = Starts<PyFtpd>();
    const std::vector<std::pair<const char*, ServerStart>> servers = {
        {"vsftpd", vs}, {"proftpd", pro}, {"pure-ftpd", pure}, {"pyftpdlib", py}};
    const std::string content = Content(150000);
    for (const auto& [name, start] : servers) {
        SCOPED_TRACE(name);
        FtpServerOptions options;
        options.tls = FtpTls::Explicit;
        if (std::string(name) == "vsftpd") options.extra_config = {"require_ssl_reuse=YES"};
        auto server = start(options);
        server->AddFile("down", content);
        TempDir dir;
        for (const auto& [method, version] : {std::pair{TLSv12, "TLSv1.2"}, {SSLv23, "TLSv1.3"}})
            for (const Mode& mode : {kModes[0], kModes[2]}) {
                SCOPED_TRACE(std::string(version) + " " + mode.name);
                ObjectSession s;
                s.itf->put_SecureMethod(method);
                ASSERT_EQ(s.ConnectAndWait(*server, FTPSwithdata), 0);
                UseMode(s, mode);
                ASSERT_EQ(s.RunToDone([&] { return s.itf->ListDir(Arg()); }), 0);
                CComBSTR listing;
                ASSERT_EQ(s.itf->get_ListItem(&listing), S_OK);
                EXPECT_NE(std::u16string(listing.View()).find(u"down"), std::u16string::npos);
                EXPECT_EQ(s.Last(Ev::CryptoInformation).texts.at(0), Wide(version));
                const std::string local =
                    (dir.path() / (std::string(version) + mode.name)).string();
                ASSERT_EQ(
                    s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(u"down")); }), 0);
                EXPECT_EQ(Sha256(ReadFile(local)), Sha256(content));
                const std::string back = std::string("up") + version + mode.name;
                ASSERT_EQ(
                    s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(Wide(back))); }),
                    0);
                EXPECT_EQ(Sha256(ReadFile(server->root() / back)), Sha256(content));
            }
    }
}

}  // namespace

namespace {

// MaxTransferRate throttles the data socket, protected or not, in both directions; the file
// still arrives whole, and the rate measured stays near the limit.
TEST(DataChannelObjectServers, ThrottledTransfersArriveWhole) {
    const LONG limit = 400000;
    const std::string content = Content(300000);
    // In the clear over a passive connection; under TLS over an accepted active one.
    for (const auto& [c, mode] : {std::pair{Servers()[0], kModes[0]}, {Servers()[1], kModes[2]}}) {
        SCOPED_TRACE(std::string(c.name) + " " + mode.name);
        auto server = Start(c);
        server->AddFile("slow", content);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        ASSERT_EQ(s.itf->put_MaxTransferRate(limit), S_OK);
        TempDir dir;
        UseMode(s, mode);
        RoundTrip(s, *server, dir, "slow", content);
        LONG rate = 0;
        ASSERT_EQ(s.itf->get_TransferRate(&rate), S_OK);
        EXPECT_GT(rate, 0);
        EXPECT_LT(rate, 2 * limit);
    }
}

}  // namespace
