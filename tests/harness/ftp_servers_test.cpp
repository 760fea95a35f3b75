// Each FTP server of the harness answers curl through its fixture: log in, download a file
// the test put in the server's root, upload one and find it on disk.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace zev::harness {
namespace {

// One server setup and the client that can talk to it. When ftplib is set, the test takes that
// path and ignores curl_args.
struct ServerCase {
    const char* name;
    std::function<std::unique_ptr<FtpServer>()> make;
    std::vector<std::string> curl_args;  // how curl must speak to it
    // Python's ftplib instead, where curl cannot: active data connections over TLS (curl 7.88
    // fails them), and pyftpdlib over TLS (it drops curl's early data handshake).
    std::optional<DataMode> ftplib = std::nullopt;
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

// The options are captured by value, so the returned factory outlives the argument and can be
// called repeatedly, each call making a new server.
template <typename Server>
std::function<std::unique_ptr<FtpServer>()> Make(FtpServerOptions options = {}) {
    return [options] { return std::make_unique<Server>(options); };
}

// Must stay above kServers, which copies it: objects in one source file are initialized in the
// order of their definitions.
const std::vector<std::string> kTls = {"--ssl-reqd"};

FtpServerOptions Tls(FtpTls tls) {
    FtpServerOptions o;
    o.tls = tls;
    return o;
}

// The option --disable-epsv makes curl use PASV where it would try EPSV first, and --ftp-port
// switches it to active mode. The implicit cases need no TLS option, because Url() already gives
// them the ftps scheme.
const ServerCase kServers[] = {
    {"VsftpdPassive", Make<Vsftpd>(), {}},
    {"VsftpdPasv", Make<Vsftpd>(), {"--disable-epsv"}},
    {"VsftpdActive", Make<Vsftpd>(), {"--ftp-port", "127.0.0.1"}},
    {"VsftpdExplicit", Make<Vsftpd>(Tls(FtpTls::Explicit)), kTls},
    {"VsftpdExplicitActive", Make<Vsftpd>(Tls(FtpTls::Explicit)), {}, DataMode::Active},
    {"VsftpdImplicit", Make<Vsftpd>(Tls(FtpTls::Implicit)), {}},
    {"ProftpdPlain", Make<Proftpd>(), {}},
    {"ProftpdActive", Make<Proftpd>(), {"--ftp-port", "127.0.0.1"}},
    {"ProftpdExplicitActive", Make<Proftpd>(Tls(FtpTls::Explicit)), {}, DataMode::Active},
    {"ProftpdExplicit", Make<Proftpd>(Tls(FtpTls::Explicit)), kTls},
    {"ProftpdExplicitCcc", Make<Proftpd>(Tls(FtpTls::Explicit)), {"--ssl-reqd", "--ftp-ssl-ccc"}},
    {"ProftpdImplicit", Make<Proftpd>(Tls(FtpTls::Implicit)), {}},
    {"PureFtpdPlain", Make<PureFtpd>(), {}},
    {"PureFtpdExplicit", Make<PureFtpd>(Tls(FtpTls::Explicit)), kTls},
    {"PureFtpdActive", Make<PureFtpd>(), {"--ftp-port", "127.0.0.1"}},
    {"PyFtpdPlain", Make<PyFtpd>(), {}},
    {"PyFtpdActive", Make<PyFtpd>(), {"--ftp-port", "127.0.0.1"}},
    {"PyFtpdExplicit", Make<PyFtpd>(Tls(FtpTls::Explicit)), {}, DataMode::Passive},
};

class FtpServerTest : public testing::TestWithParam<ServerCase> {};

// The download starts from a file written straight to disk and the upload is checked on disk, so
// an error in one direction cannot hide behind the same error in the other. Server logs are added
// to the exit code checks, since the client's message alone seldom tells why a server refused.
TEST_P(FtpServerTest, CurlLogsInAndMovesFiles) {
    auto server = GetParam().make();
    WriteFile(server->root() / "down.txt", "from the server\n");
    if (auto mode = GetParam().ftplib) {
        auto got = Ftplib(*server, *mode, "get", "down.txt");
        ASSERT_EQ(got.exit_code, 0) << got.err << server->Logs();
        EXPECT_EQ(got.out, "from the server\n");
        auto sent = Ftplib(*server, *mode, "put", "up.txt", "to the server\n");
        ASSERT_EQ(sent.exit_code, 0) << sent.err << server->Logs();
        EXPECT_EQ(ReadFile(server->root() / "up.txt"), "to the server\n");
        return;
    }
    // A copy that both transfers extend separately, so the download URL does not end up among the
    // upload's arguments.
    auto args = GetParam().curl_args;

    auto get = args;
    get.push_back(server->Url("/down.txt"));
    auto got = Curl(*server, get);
    ASSERT_EQ(got.exit_code, 0) << got.err << server->Logs();
    EXPECT_EQ(got.out, "from the server\n");

    // The source of the upload lies outside the server's root, so the file found there afterwards
    // must have come over FTP.
    TempDir local;
    auto up = local.Write("up.txt", "to the server\n");
    auto put = args;
    put.insert(put.end(), {"--upload-file", up.string(), server->Url("/up.txt")});
    auto sent = Curl(*server, put);
    ASSERT_EQ(sent.exit_code, 0) << sent.err << server->Logs();
    EXPECT_EQ(ReadFile(server->root() / "up.txt"), "to the server\n");
}

// The case name becomes the end of the test name, for example
// Servers/FtpServerTest.CurlLogsInAndMovesFiles/VsftpdPasv, and can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::harness
