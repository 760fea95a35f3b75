// The FTP application proxy relays a stock client to a real server named in its USER command:
// Python's ftplib logs on as user@host:port, downloads and uploads, passive and active.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"

namespace zev::harness {
namespace {

// ftplib_client.py through the proxy, as the server's test user.
CommandResult ThroughProxy(const FtpProxy& proxy, const FtpServer& server, const char* mode,
                           const char* op, const std::string& remote,
                           const std::string& input = {}) {
    const std::string user = server.user() + "@127.0.0.1:" + std::to_string(server.port());
    return RunCommand(
        {kPython, (PeerScriptsDir() / "ftplib_client.py").string(), std::to_string(proxy.port()),
         user, server.password(), "plain", mode, TestCa::Get().ca_cert().string(), op, remote},
        input);
}

TEST(FtpProxyPeer, RelaysAStockClientToTheServerItsUserNames) {
    Vsftpd server;
    FtpProxy proxy;
    server.AddFile("through.txt", "relayed by the proxy\n");
    for (const char* mode : {"passive", "active"}) {
        SCOPED_TRACE(mode);
        const CommandResult got = ThroughProxy(proxy, server, mode, "get", "through.txt");
        ASSERT_EQ(got.exit_code, 0) << got.err << proxy.Logs();
        EXPECT_EQ(got.out, "relayed by the proxy\n");

        const CommandResult sent =
            ThroughProxy(proxy, server, mode, "put", "back.txt", "sent through the proxy\n");
        ASSERT_EQ(sent.exit_code, 0) << sent.err << proxy.Logs();
        EXPECT_EQ(ReadFile(server.root() / "back.txt"), "sent through the proxy\n");
        std::filesystem::remove(server.root() / "back.txt");
    }
}

}  // namespace
}  // namespace zev::harness
