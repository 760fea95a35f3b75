// The data channel of the main object against real servers: GetFile and PutFile over passive
// and active connections (PASV, EPSV, PORT, EPRT), in the clear and protected, files of 0 bytes
// to 50 MB compared by checksum, and the control session's TLS resumed on every data
// connection (vsftpd refuses data connections without that) on TLS 1.2 and 1.3.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "net/proxy_socket_ssl.h"
#include "tests/ftp/ObjectSession.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Bytes that differ from position to position, so a lost, doubled or shifted piece shows.
std::string Content(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size) * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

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
    ASSERT_EQ(
        s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(Wide(remote))); },
                    std::chrono::seconds(180)),
        0)
        << std::string(s.obj->LastErrorText.View().begin(), s.obj->LastErrorText.View().end());
    const std::string downloaded = ReadFile(local);
    EXPECT_EQ(downloaded.size(), content.size());
    EXPECT_EQ(Sha256(downloaded), Sha256(content));

    const std::string back = remote + ".up";
    ASSERT_EQ(
        s.RunToDone([&] { return s.itf->PutFile(Arg(Wide(local)), Arg(Wide(back))); },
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

std::vector<ServerCase> Servers() {
    auto vs = [](FtpServerOptions o) { return std::make_unique<Vsftpd>(o); };
    auto pro = [](FtpServerOptions o) { return std::make_unique<Proftpd>(o); };
    auto pure = [](FtpServerOptions o) { return std::make_unique<PureFtpd>(o); };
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
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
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
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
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
                s.obj->DataSocket->TlsState != CSSLSocket::kPlain && s.obj->DataSocket->SessionReused())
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
            ASSERT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(Wide(local)), Arg(Wide(name))); }),
                      0);
            EXPECT_EQ(Sha256(ReadFile(local)), Sha256(content));
            // The data connection's handshake reported its protocol.
            ASSERT_GT(s.Count(Ev::CryptoInformation), cryptoBefore);
            EXPECT_EQ(s.Last(Ev::CryptoInformation).texts.at(0), Wide(version));
        }
        s.sink.action = nullptr;
        EXPECT_EQ(reused, 6);
    }
}

}  // namespace

namespace {

// Transfers without a local file: a download hands each piece to FileTransferData; an upload
// takes its bytes from the arrays the host returns there (pieces larger than one upload piece
// included) until the host returns an empty one.
TEST(DataChannelObjectServers, TransfersWithoutALocalFileGoThroughTheHost) {
    const std::string content = Content(200000);
    for (const ServerCase& c : {Servers()[0], Servers()[1]}) {
        SCOPED_TRACE(c.name);
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
        server->AddFile("mem", content);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(*server, c.protocol), 0);
        for (const Mode& mode : {kModes[0], kModes[2]}) {
            SCOPED_TRACE(mode.name);
            UseMode(s, mode);
            std::string received;
            s.sink.action = [&](DISPID id, DISPPARAMS* params) {
                if (id != Ev::FileTransferData) return;
                SAFEARRAY* array = *params->rgvarg[0].pparray;
                void* data = nullptr;
                ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
                received.append(static_cast<const char*>(data), array->rgsabound[0].cElements);
                SafeArrayUnaccessData(array);
            };
            ASSERT_EQ(s.RunToDone([&] { return s.itf->GetFile(Arg(u""), Arg(u"mem")); }), 0);
            EXPECT_EQ(received.size(), content.size());
            EXPECT_EQ(Sha256(received), Sha256(content));

            const size_t piece = 70000;
            size_t offered = 0;
            s.sink.action = [&](DISPID id, DISPPARAMS* params) {
                if (id != Ev::FileTransferData) return;
                SAFEARRAY** array = params->rgvarg[0].pparray;
                const size_t n = std::min(piece, content.size() - offered);
                SafeArrayDestroy(*array);
                *array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
                void* data = nullptr;
                SafeArrayAccessData(*array, &data);
                if (n) std::memcpy(data, content.data() + offered, n);
                SafeArrayUnaccessData(*array);
                offered += n;
            };
            const std::string back = std::string("mem.") + mode.name;
            ASSERT_EQ(s.RunToDone([&] { return s.itf->PutFile(Arg(u""), Arg(Wide(back))); }), 0);
            s.sink.action = nullptr;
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
        FtpServerOptions options;
        options.tls = c.tls;
        auto server = c.start(options);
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

namespace {

// The server goes away in the middle of a transfer: the transfer ends with an error code, never
// with Done(0) for a short file.
TEST(DataChannelObjectServers, AServerGoneMidwayEndsTheTransferWithAnError) {
    const std::string content = Content(3 << 20);
    for (const bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        Vsftpd server;
        server.AddFile("big", content);
        TempDir dir;
        const std::string local = (dir.path() / "big").string();
        WriteFile(local, content);
        ObjectSession s;
        ASSERT_EQ(s.ConnectAndWait(server, FTP), 0);
        // Slow enough that the transfer is still running at its first progress.
        ASSERT_EQ(s.itf->put_MaxTransferRate(1 << 20), S_OK);
        s.sink.action = [&](DISPID id, DISPPARAMS*) {
            if (id == Ev::Progress && server.Running()) server.Stop();
        };
        const LONG done = s.RunToDone([&] {
            return upload ? s.itf->PutFile(Arg(Wide(local)), Arg(u"up"))
                          : s.itf->GetFile(Arg(Wide(local)), Arg(u"big"));
        });
        s.sink.action = nullptr;
        EXPECT_NE(done, 0);
        EXPECT_NE(done, -1);
    }
}

}  // namespace

namespace {

// pyftpdlib taught MODE Z: RETR sends the file as one zlib stream, STOR inflates what comes.
constexpr const char* kModeZServer = R"(import zlib
_feat, _mode, _opts, _retr = H.ftp_FEAT, H.ftp_MODE, H.ftp_OPTS, H.ftp_RETR
def ftp_FEAT(self, line):
    self._extra_feats = [f for f in self._extra_feats if f != "MODE Z"] + ["MODE Z"]
    _feat(self, line)
def ftp_MODE(self, line):
    self.modez = line.upper() == "Z"
    self.respond("200 MODE Z on.") if self.modez else _mode(self, line)
def ftp_OPTS(self, line):
    if line.upper().startswith("MODE Z LEVEL"):
        self.respond("200 Level set.")
    else:
        _opts(self, line)
def ftp_RETR(self, file):
    if not getattr(self, "modez", False):
        return _retr(self, file)
    with open(file, "rb") as f:
        data = zlib.compress(f.read(), 6)
    self.push_dtp_data(data, isproducer=False, cmd="RETR")
H.ftp_FEAT, H.ftp_MODE, H.ftp_OPTS, H.ftp_RETR = ftp_FEAT, ftp_MODE, ftp_OPTS, ftp_RETR
class ZDtp(H.dtp_handler):
    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        if getattr(self.cmd_channel, "modez", False):
            self._data_wrapper = zlib.decompressobj().decompress
H.dtp_handler = ZDtp
)";

// MODE Z on a protected data channel, both ways (proftpd declines MODE Z under TLS).
TEST(DataChannelObjectServers, ModeZOverTls) {
    FtpServerOptions options;
    options.tls = FtpTls::Explicit;
    PyFtpd server(options, kModeZServer);
    const std::string content = Content(150000) + std::string(150000, 'z');
    server.AddFile("zz", content);
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, FTPSwithdata), 0);
    TempDir dir;
    for (const Mode& mode : {kModes[0], kModes[2]}) {
        SCOPED_TRACE(mode.name);
        UseMode(s, mode);
        RoundTrip(s, server, dir, "zz", content);
    }
    const auto commands = s.RepliedCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), u"MODE Z"), 1);
    if (HasFailure()) std::cerr << server.Logs();
}

}  // namespace
