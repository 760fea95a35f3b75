// The FTP application proxy relays a stock client to a real server named in its USER command:
// curl logs on as user@host:port, downloads and uploads, passive and active.
#include <gtest/gtest.h>

#include "tests/harness/harness.h"
#include "tests/harness/stock_clients.h"

namespace zev::harness {
namespace {

TEST(FtpProxyPeer, RelaysCurlToTheServerItsUserNames) {
    Vsftpd server;
    FtpProxy proxy;
    server.AddFile("through.txt", "relayed by the proxy\n");
    // curl reads the user name from the URL, where "@" and ":" are escaped.
    const std::string base = "ftp://" + server.user() + "%40127.0.0.1%3A" +
                             std::to_string(server.port()) + ":" + server.password() +
                             "@127.0.0.1:" + std::to_string(proxy.port()) + "/";
    const std::vector<std::vector<std::string>> modes = {{"--disable-epsv"},
                                                         {"--ftp-port", "127.0.0.1"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.front());
        std::vector<std::string> get = {"/usr/bin/curl", "--silent", "--show-error", "--max-time",
                                        "30"};
        get.insert(get.end(), mode.begin(), mode.end());
        std::vector<std::string> put = get;
        get.push_back(base + "through.txt");
        CommandResult got = RunCommand(get);
        ASSERT_EQ(got.exit_code, 0) << got.err << proxy.Logs();
        EXPECT_EQ(got.out, "relayed by the proxy\n");

        put.insert(put.end(), {"--upload-file", "-", base + "back.txt"});
        CommandResult sent = RunCommand(put, "sent through the proxy\n");
        ASSERT_EQ(sent.exit_code, 0) << sent.err << proxy.Logs();
        EXPECT_EQ(ReadFile(server.root() / "back.txt"), "sent through the proxy\n");
        std::filesystem::remove(server.root() / "back.txt");
    }
}

}  // namespace
}  // namespace zev::harness
