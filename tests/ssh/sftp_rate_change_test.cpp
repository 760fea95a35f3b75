// MaxTransferRate put while an SFTP download or upload runs, on sshd and on dropbear: the SSH
// socket takes the new rate at once, and its switch between throttled and unthrottled keeps
// every byte of the SSH stream in place (a lost or reordered one breaks the packet MACs).
#include <gtest/gtest.h>

#include <string>

#include "sftp_transfer_support.h"
#include "tests/ftp/RateChange.h"

namespace {

using namespace sftp_test;
using namespace zev::rate_test;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

void RunEveryRateChange(const char* serverName) {
    TransferServers servers(false);
    for (const TransferTarget& server : servers.All()) {
        if (std::string(server.name) != serverName) continue;
        SftpSession s;
        ASSERT_EQ(s.Logon(*server.peer), 0);
        unsigned seed = 11;
        for (const RateChange& c : kRateChanges) {
            const std::string content = Noise(c.size, ++seed);
            const std::string name = std::to_string(seed) + ".bin";
            server.Put(name, content);
            const fs::path local = servers.local.path() / name;
            zev::harness::WriteFile(local, content);  // the upload's source
            const fs::path down = servers.local.path() / (name + ".down");
            if (!c.uploadOnly) {
                SCOPED_TRACE(std::string(c.name) + " download");
                const RateChangeRun run = RunRateChange(s, s.also, c, [&] {
                    return s.itf->GetFile(Arg(Wide(down.string())), Arg(server.Remote(name)));
                });
                ASSERT_EQ(run.done, 0) << DoneText(s);
                const std::string got = zev::harness::ReadFile(down);
                EXPECT_EQ(got.size(), content.size());
                EXPECT_EQ(Sha256(got), Sha256(content));
                ExpectPace(c, run);
            }
            {
                SCOPED_TRACE(std::string(c.name) + " upload");
                const RateChangeRun run = RunRateChange(s, s.also, c, [&] {
                    return s.itf->PutFile(Arg(Wide(local.string())),
                                          Arg(server.Remote(name + ".up")));
                });
                ASSERT_EQ(run.done, 0) << DoneText(s);
                const std::string got = server.Get(name + ".up");
                EXPECT_EQ(got.size(), content.size());
                EXPECT_EQ(Sha256(got), Sha256(content));
                ExpectPace(c, run);
            }
        }
        EXPECT_EQ(s.obj->State, Connected);
        return;
    }
    FAIL() << "no server " << serverName;
}

TEST(SftpRateChange, SshdBothWays) {
    RunEveryRateChange("sshd internal-sftp");
}

TEST(SftpRateChange, DropbearBothWays) {
    RunEveryRateChange("dropbear");
}

}  // namespace
