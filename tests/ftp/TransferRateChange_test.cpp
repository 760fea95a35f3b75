// MaxTransferRate put while an FTP download or upload runs, in the clear over a passive data
// connection and protected over an active one: the running data socket takes the new rate at
// once, and the switch between throttled and unthrottled loses, repeats or reorders no byte of
// what the throttle held.
#include <gtest/gtest.h>

#include <string>

#include "tests/ftp/RateChange.h"
#include "tests/ftp/TransferSupport.h"
#include "tests/harness/temp_dir.h"

namespace {

using namespace zev::harness;
using namespace zev::test;
using namespace zev::rate_test;
using zev::transfer_test::Noise;
using zev::transfer_test::Sha256;

void RunEveryRateChange(FtpTls tls, LONG protocol, bool passive) {
    FtpServerOptions options;
    options.tls = tls;
    Vsftpd server(options);
    ObjectSession s;
    ASSERT_EQ(s.ConnectAndWait(server, protocol), 0);
    s.itf->put_Passive(passive ? VARIANT_TRUE : VARIANT_FALSE);
    TempDir dir;
    unsigned seed = 1;
    for (const RateChange& c : kRateChanges) {
        const std::string content = Noise(c.size, ++seed);
        const std::string name = std::to_string(seed) + ".bin";
        server.AddFile(name, content);
        const std::string local = (dir.path() / name).string();
        WriteFile(local, content);  // the upload's source
        if (!c.uploadOnly) {
            SCOPED_TRACE(std::string(c.name) + " download");
            const RateChangeRun run = RunRateChange(s, s.sink.action, c, [&] {
                return s.itf->GetFile(Arg(Wide(local + ".down")), Arg(Wide(name)));
            });
            ASSERT_EQ(run.done, 0);
            const std::string got = ReadFile(local + ".down");
            EXPECT_EQ(got.size(), content.size());
            EXPECT_EQ(Sha256(got), Sha256(content));
            ExpectPace(c, run);
        }
        {
            SCOPED_TRACE(std::string(c.name) + " upload");
            const std::string back = name + ".up";
            const RateChangeRun run = RunRateChange(s, s.sink.action, c, [&] {
                return s.itf->PutFile(Arg(Wide(local)), Arg(Wide(back)));
            });
            ASSERT_EQ(run.done, 0);
            const std::string got = ReadFile(server.root() / back);
            EXPECT_EQ(got.size(), content.size());
            EXPECT_EQ(Sha256(got), Sha256(content));
            ExpectPace(c, run);
        }
    }
}

TEST(TransferRateChange, PlainDataBothWays) {
    RunEveryRateChange(FtpTls::None, FTP, true);
}

TEST(TransferRateChange, ProtectedDataBothWays) {
    RunEveryRateChange(FtpTls::Explicit, FTPSwithdata, false);
}

}  // namespace
